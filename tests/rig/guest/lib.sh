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
MACHINE_SETTINGS=/etc/lumatra/machine.ini

# Sets a value of the program's machine settings (NAME VALUE), as an
# administrator would in /etc/lumatra/machine.ini.
set_machine_value() {
    local section='[LOCAL_MACHINE\software\Quillmark\Lumatra\]'
    touch "$MACHINE_SETTINGS"
    if grep -qiF "$section" "$MACHINE_SETTINGS"; then
        section="$section" line="$1=$2" awk 'tolower($0) == tolower(ENVIRON["section"]) {print; print ENVIRON["line"]; next}
            {print}' "$MACHINE_SETTINGS" >"$MACHINE_SETTINGS.new"
        mv "$MACHINE_SETTINGS.new" "$MACHINE_SETTINGS"
    else
        printf '%s\n%s=%s\n' "$section" "$1" "$2" >>"$MACHINE_SETTINGS"
    fi
    chmod 0644 "$MACHINE_SETTINGS"
}
RIG_FOLDER_NAME=RigPhone
# The rig user's logon password (also what the phone is given for the share).
RIG_PASSWORD=rig-user-pass


# One order to the phone machine; its JSON answer on standard output.
phone_do() { "$RIG_SRC/tests/rig/guest/phone" "$@"; }
# A value from a JSON answer: json_get KEY [KEY...] < answer
json_get() { /usr/bin/python3 -c 'import json,sys
v=json.load(sys.stdin)
for k in sys.argv[1:]: v=v[k] if isinstance(v, dict) else v[int(k)]
print(json.dumps(v) if isinstance(v, (dict, list)) or v is None else v)' "$@"; }

phone_address() { phone_do '{"do": "hello"}' | json_get address; }
# The phone links to the PC's service and runs lumatra-phone --connect ARGS
# over it; its JSON answer on standard output.
#   phone_connect [--wait SECONDS] ARGS...
#   --wifi: the app needs the phone's Wi-Fi (see tests/rig/phone/phone-host)
phone_connect() {
    local wait=120 wifi=
    while :; do
        case "$1" in
            --wait) wait=$2; shift 2 ;;
            --wifi) wifi=1; shift ;;
            *) break ;;
        esac
    done
    phone_do --wait "$wait" "$(WIFI=$wifi /usr/bin/python3 -c 'import json, os, sys
print(json.dumps({"do": "connect", "pc": sys.argv[1], "wifi": bool(os.environ["WIFI"]), "args": sys.argv[2:]}))' \
        "$(pc_address)" "$@")"
}
# The phone answers the PC's next link with lumatra-phone --listen ARGS.
#   phone_serve [--wifi] ARGS...   (--wifi: on the phone's Wi-Fi side)
phone_serve() {
    local wifi=
    if [ "$1" = --wifi ]; then wifi=1; shift; fi
    phone_do "$(WIFI=$wifi /usr/bin/python3 -c 'import json, os, sys
print(json.dumps({"do": "serve", "wifi": bool(os.environ["WIFI"]), "args": sys.argv[1:]}))' "$@")" >/dev/null ||
        fail "the phone does not take the order to serve"
}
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
    phone_serve --scenario initial-setting --version 2
    as_user mkdir -p "/home/$RIG_USER/$RIG_FOLDER_NAME"
    echo "$RIG_PASSWORD" | as_user timeout 200 lumatra-cli pair --device "$phone" --name "$RIG_FOLDER_NAME" \
        --folder "/home/$RIG_USER/$RIG_FOLDER_NAME" --password-stdin ||
        fail "lumatra-cli pair failed: $(phone_do '{"do": "served"}')"
}

# ---- tethering on the phone's hotspot (tests/rig/phone-hotspot.conf) ----

# The tethering switch shows for feature level 2 (the high half); a paired
# profile keeps level 0, so the machine setting that overrides it is set, and
# the profile chosen again for the main window to read it.
enable_tethering_switch() {
    set_machine_value Debug_UseDefineProtocol4GUI $(((2 << 16) | 2))
    cli select "$RIG_FOLDER_NAME" >/dev/null || fail "the profile $RIG_FOLDER_NAME could not be chosen"
}
on_phone_hotspot() { iw dev wlan0 link | grep -q "SSID: $RIG_HOTSPOT_SSID"; }
has_phone_hotspot_address() { ip -4 -o address show dev wlan0 | grep -q "inet ${RIG_HOTSPOT_ADDRESS%.*}\."; }
off_phone_hotspot() { ! on_phone_hotspot; }
no_access_point() { ! iw dev wlan0 info | grep -q 'type AP'; }
# NetworkManager's connections to the phone's hotspot (by their SSID).
hotspot_connections() {
    nmcli -t -f UUID,TYPE connection show | while IFS=: read -r uuid type; do
        [ "$type" = 802-11-wireless ] &&
            [ "$(nmcli -g 802-11-wireless.ssid connection show "$uuid")" = "$RIG_HOTSPOT_SSID" ] && echo "$uuid"
    done
}
no_own_hotspot_connection() { [ -z "$(hotspot_connections)" ]; }

# The user switches tethering on (the phone answers with its hotspot, BATTERY
# percent): the PC joins the hotspot and gets an address by DHCP.
tether_on() {
    local output
    phone_serve --scenario tethering --battery "$1"
    output=$(cli --json tether on 2>&1) || fail "lumatra-cli tether on failed: $output"
    echo "tether on: $output"
    wait_for 60 "the PC did not join the phone's hotspot" on_phone_hotspot
    wait_for 60 "the PC got no address on the phone's hotspot" has_phone_hotspot_address
    ip -4 -o address show dev wlan0
}

# The user switches tethering off: the PC leaves the hotspot, and no
# connection of ours is left in NetworkManager.
tether_off() {
    local output
    phone_serve --scenario tethering
    output=$(cli --json tether off 2>&1) || fail "lumatra-cli tether off failed: $output"
    echo "tether off: $output"
    wait_for 60 "the PC stayed on the phone's hotspot" off_phone_hotspot
    wait_for 30 "a connection of ours was left in NetworkManager" no_own_hotspot_connection
}

# ---- copies between the user's folder and the phone's ----

PC_FILES=/home/$RIG_USER/$RIG_FOLDER_NAME
PHONE_FILES=/run/rig-phone-files
PHONE_SECRETS=/run/rig-phone-secrets

# The options of lumatra-phone's copy that every copy shares: the profile,
# its share on smbd's port, the phone's folder and the login it remembers.
copy_args() {
    mkdir -p "$PHONE_SECRETS" && chmod 0700 "$PHONE_SECRETS"
    (umask 077 && echo "$RIG_PASSWORD" >"$PHONE_SECRETS/password")
    echo --scenario copy --profile "$RIG_FOLDER_NAME" --share "$(profile_value PC_FolderName)" \
        --folder "$PHONE_FILES" --smb-port 445 --user "$RIG_USER" --password-file "$PHONE_SECRETS/password"
}

# make_files DIR PREFIX [OWNER]: three files of random bytes (one empty,
# one of 1.5 MB) named PREFIX-*; their names on standard output.
make_files() {
    local dir=$1 prefix=$2
    mkdir -p "$dir"
    head -c 1572864 /dev/urandom >"$dir/$prefix-photo.jpg"
    head -c 4321 /dev/urandom >"$dir/$prefix-memo.txt"
    : >"$dir/$prefix-empty.dat"
    [ -z "${3:-}" ] || chown "$3:" "$dir/$prefix-photo.jpg" "$dir/$prefix-memo.txt" "$dir/$prefix-empty.dat"
    echo "$prefix-photo.jpg $prefix-memo.txt $prefix-empty.dat"
}

# same_files FROM TO NAMES...: each file arrived byte for byte.
same_files() {
    local from=$1 to=$2 name
    shift 2
    for name in "$@"; do
        [ -f "$to/$name" ] || fail "$name did not arrive in $to"
        cmp -s "$from/$name" "$to/$name" || fail "$name differs in $to"
    done
}

# The outcome (JSON) of the link the phone served last, once it has ended.
phone_served() {
    local deadline=$((SECONDS + 60)) served
    while :; do
        served=$(phone_do '{"do": "served"}' | json_get served)
        [ "$served" != null ] && { echo "$served"; return 0; }
        [ "$SECONDS" -lt "$deadline" ] || fail "the phone's served link did not end"
        sleep 1
    done
}

# The phone's copy succeeded: exit 0 in its JSON answer.
copy_succeeded() {
    local answer=$1
    echo "$answer" | json_get output | tail -n 12
    [ "$(echo "$answer" | json_get exit)" = 0 ] ||
        fail "the phone's copy failed: $(echo "$answer" | json_get output | tail -n 3 | tr '\n' ' ')"
}

# NetworkManager's Autoconnect switch of the PC's radio (true, unless a
# Device.Disconnect has blocked it).
radio_autoconnects() {
    local device
    device=$(busctl call org.freedesktop.NetworkManager /org/freedesktop/NetworkManager \
        org.freedesktop.NetworkManager GetDeviceByIpIface s wlan0 | awk '{print $2}' | tr -d '"')
    [ "$(busctl get-property org.freedesktop.NetworkManager "$device" org.freedesktop.NetworkManager.Device \
        Autoconnect)" = "b true" ]
}
