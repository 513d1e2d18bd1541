# Shared by the rig's guest scripts and scenarios (sourced, bash).
. /etc/lumatra-rig.conf
RIG_USER=rigu
RIG_OTHER=rigstranger
rig_uid() { id -u "$RIG_USER"; }

# Ends the scenario as failed with its reason (the last line of its output).
fail() {
    echo "$*"
    exit 1
}

# wait_for SECONDS WHAT COMMAND...: polls COMMAND every 0.2 s; fails with WHAT
# when it has not succeeded in time.
wait_for() {
    local limit=$1 what=$2
    shift 2
    local deadline=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || fail "$what (not within $limit s)"
        sleep 0.2
    done
}

# Runs a command as the rig's user inside its logon session's environment.
as_user() {
    local uid
    uid=$(rig_uid)
    runuser -u "$RIG_USER" -- env XDG_RUNTIME_DIR="/run/user/$uid" \
        DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$uid/bus" QT_QPA_PLATFORM=offscreen "$@"
}

user_lumatra_pid() { pgrep -u "$RIG_USER" -x lumatra; }
cli() { as_user timeout 120 lumatra-cli "$@"; }

SETTINGS=/var/lib/quillmark/lumatra/Settings.ini
RIG_FOLDER_NAME=RigPhone
# The rig user's logon password (also what the phone is given for the share).
RIG_PASSWORD=rig-user-pass


# One order to the phone machine; its JSON answer on standard output.
phone_do() { "$RIG_SRC/tests/rig/guest/phone" "$@"; }
# A value from a JSON answer: json_get KEY [KEY...] < answer
json_get() { /usr/bin/python3 -c 'import json,sys
v=json.load(sys.stdin)
for k in sys.argv[1:]: v=v[k] if isinstance(v, dict) else v[int(k)]
print(v)' "$@"; }

phone_address() { phone_do '{"do": "hello"}' | json_get address; }
pc_address() { bluetoothctl show | awk '/^Controller/ {print $2; exit}'; }
# The value of a key in the user's one profile section of the settings file.
profile_value() {
    awk -F= -v key="$1" 'tolower($0) ~ /^\[.*profile/ {inside=1; next} /^\[/ {inside=0}
        inside && $1 == key {print $2; exit}' "$SETTINGS"
}
# A radio address as the settings file keeps it: the 64-bit number in
# hexadecimal, whose least significant byte is the address's first.
stored_address() { echo "$1" | tr -d ':' | sed 's/../& /g' | awk '{for (i = NF; i > 0; i--) printf "%s", $i; print ""}'; }
has_profile() { [ -n "$(profile_value SP_BluetoothMacAddr 2>/dev/null)" ]; }

# Pairs the phone through the setup wizard as the user would, unless a
# profile exists already: the phone answers the initial setting.
ensure_paired() {
    has_profile && return 0
    local phone
    phone=$(phone_address) || fail "the phone machine does not answer"
    phone_do '{"do": "serve", "args": ["--scenario", "initial-setting", "--version", "2"]}' >/dev/null ||
        fail "the phone does not take the order to serve"
    as_user mkdir -p "/home/$RIG_USER/$RIG_FOLDER_NAME"
    echo "$RIG_PASSWORD" | as_user timeout 200 lumatra-cli pair --device "$phone" --name "$RIG_FOLDER_NAME" \
        --folder "/home/$RIG_USER/$RIG_FOLDER_NAME" --password-stdin ||
        fail "lumatra-cli pair failed: $(phone_do '{"do": "served"}')"
}
