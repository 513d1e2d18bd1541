/*
 * Adds or removes one user's full-access entry in both the access list and the default list of an
 * open directory by rewriting the kernel's extended-attribute encoding directly. Each public
 * function checks the descriptor with fstat, then runs ChangeList on the access list and then on
 * the default list. ChangeList decodes a list with ReadAcl, or builds one from the mode bits when
 * none is stored, edits the user's entry and passes the result to WriteAcl, which rebuilds the
 * mask, sorts and encodes it. The stat mode is the only state shared between these steps.
 */
#include "platform/linux/FolderAcl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace plat::linuxbackend {

namespace {

// The extended-attribute form of an access list: a version word, then one
// record per entry, little-endian, sorted by tag and then by id.
constexpr uint32_t kAclVersion = 2;
constexpr uint16_t TAG_USER_OBJ = 0x01;
constexpr uint16_t TAG_USER = 0x02;
constexpr uint16_t TAG_GROUP_OBJ = 0x04;
constexpr uint16_t TAG_GROUP = 0x08;
constexpr uint16_t TAG_MASK = 0x10;
constexpr uint16_t TAG_OTHER = 0x20;
constexpr uint32_t kNoId = 0xFFFFFFFFu;
constexpr uint16_t kFullAccess = 7; // read, write, search

constexpr const char* kAccessAttr = "system.posix_acl_access";
constexpr const char* kDefaultAttr = "system.posix_acl_default";

struct AclEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};

// Appends the low bytes of value, least significant first, so PutLe(&raw, 2, 4) appends 02 00 00
// 00.
void PutLe(std::vector<uint8_t>* out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

uint32_t GetLe(const uint8_t* in, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value |= static_cast<uint32_t>(in[i]) << (8 * i);
    }
    return value;
}

// Builds the three entries that plain permission bits stand for; mode 0750 gives owner 7, owning
// group 5 and other 0.
std::vector<AclEntry> FromMode(mode_t mode)
{
    return {{TAG_USER_OBJ, static_cast<uint16_t>((mode >> 6) & 7), kNoId},
            {TAG_GROUP_OBJ, static_cast<uint16_t>((mode >> 3) & 7), kNoId},
            {TAG_OTHER, static_cast<uint16_t>(mode & 7), kNoId}};
}

// Reads one list; an absent list yields the one the mode bits stand for
// (*present false). Returns 0 or an errno value.
int ReadAcl(int fd, const char* attr, mode_t mode, std::vector<AclEntry>* entries, bool* present)
{
    *present = false;
    // A call with no buffer asks only for the stored size; ENODATA means no list is stored, so the
    // list derived from the mode is used instead.
    const ssize_t size = fgetxattr(fd, attr, nullptr, 0);
    if (size < 0) {
        if (errno == ENODATA) {
            *entries = FromMode(mode);
            return 0;
        }
        return errno;
    }
    std::vector<uint8_t> raw(static_cast<size_t>(size));
    const ssize_t got = fgetxattr(fd, attr, raw.data(), raw.size());
    // A valid list is a 4-byte version word followed by whole 8-byte records, so three entries
    // take 4 + 3 * 8 = 28 bytes; any other shape is EINVAL unless the read itself failed.
    if (got < 4 || (got - 4) % 8 != 0 || GetLe(raw.data(), 4) != kAclVersion) {
        return got < 0 ? errno : EINVAL;
    }
    entries->clear();
    for (ssize_t at = 4; at < got; at += 8) {
        const uint8_t* p = raw.data() + at;
        entries->push_back({static_cast<uint16_t>(GetLe(p, 2)), static_cast<uint16_t>(GetLe(p + 2, 2)), GetLe(p + 4, 4)});
    }
    *present = true;
    return 0;
}

// Sorts, recomputes the mask when named entries exist and writes the list.
int WriteAcl(int fd, const char* attr, std::vector<AclEntry> entries)
{
    // The mask is the union of named users, named groups and the owning group, and is written only
    // when named entries exist; user entry 7 with owning group 5 gives mask 7.
    bool named = false;
    uint16_t mask = 0;
    for (const AclEntry& e : entries) {
        if (e.tag == TAG_USER || e.tag == TAG_GROUP) {
            named = true;
        }
        if (e.tag == TAG_USER || e.tag == TAG_GROUP || e.tag == TAG_GROUP_OBJ) {
            mask |= e.perm;
        }
    }
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const AclEntry& e) { return e.tag == TAG_MASK; }),
                  entries.end());
    if (named) {
        entries.push_back({TAG_MASK, mask, kNoId});
    }
    // Sorting by tag value, then by id, orders the entries as owner, users, owning group, groups,
    // mask, other, with named entries in rising id order.
    std::sort(entries.begin(), entries.end(), [](const AclEntry& a, const AclEntry& b) {
        return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
    });
    std::vector<uint8_t> raw;
    PutLe(&raw, kAclVersion, 4);
    for (const AclEntry& e : entries) {
        PutLe(&raw, e.tag, 2);
        PutLe(&raw, e.perm, 2);
        PutLe(&raw, e.id, 4);
    }
    return fsetxattr(fd, attr, raw.data(), raw.size(), 0) == 0 ? 0 : errno;
}

void SetUserEntry(std::vector<AclEntry>* entries, uint32_t uid)
{
    for (AclEntry& e : *entries) {
        if (e.tag == TAG_USER && e.id == uid) {
            e.perm = kFullAccess;
            return;
        }
    }
    entries->push_back({TAG_USER, kFullAccess, uid});
}

// Adding always writes, even when no list was stored, which turns the mode bits into a stored list
// plus the new entry; removing writes only when a stored list actually lost an entry.
int ChangeList(int fd, const char* attr, mode_t mode, uint32_t uid, bool add)
{
    std::vector<AclEntry> entries;
    bool present = false;
    if (const int error = ReadAcl(fd, attr, mode, &entries, &present)) {
        return error;
    }
    if (add) {
        SetUserEntry(&entries, uid);
    } else {
        const auto before = entries.size();
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [uid](const AclEntry& e) { return e.tag == TAG_USER && e.id == uid; }),
                      entries.end());
        if (!present || entries.size() == before) {
            return 0; // nothing of this user's to take out
        }
    }
    return WriteAcl(fd, attr, std::move(entries));
}

} // namespace

int AddUserToFolderAcl(int directoryFd, uint32_t uid)
{
    struct stat st {};
    if (fstat(directoryFd, &st) != 0) {
        return errno;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ENOTDIR;
    }
    // The owner's bits are widened while the 07777 mask keeps setuid, setgid and sticky bits.
    // st_mode is updated too, so a list derived from the mode below shows the widened owner bits.
    if (st.st_uid == uid && (st.st_mode & S_IRWXU) != S_IRWXU) {
        if (fchmod(directoryFd, (st.st_mode & 07777) | S_IRWXU) != 0) {
            return errno;
        }
        st.st_mode |= S_IRWXU;
    }
    // A failure on the access list returns before the default list is touched.
    if (const int error = ChangeList(directoryFd, kAccessAttr, st.st_mode, uid, true)) {
        return error;
    }
    return ChangeList(directoryFd, kDefaultAttr, st.st_mode, uid, true);
}

int RemoveUserFromFolderAcl(int directoryFd, uint32_t uid)
{
    struct stat st {};
    if (fstat(directoryFd, &st) != 0) {
        return errno;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ENOTDIR;
    }
    if (const int error = ChangeList(directoryFd, kAccessAttr, st.st_mode, uid, false)) {
        return error;
    }
    return ChangeList(directoryFd, kDefaultAttr, st.st_mode, uid, false);
}

} // namespace plat::linuxbackend
