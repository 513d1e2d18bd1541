/*
 * Keeps a registry as a tree of keys, one root per hive, each key holding its subkeys and values
 * in creation order. Each public operation takes the mutex, reloads the tree from the backing file
 * when one is set, finds the key by splitting the path on backslashes and matching names
 * regardless of case, and after a change writes the whole tree back. Without a backing file the
 * tree lives only in memory. The test helpers go through SetValue and EnumKey on the machine hive.
 */
#include "platform/sim/SimRegistry.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>

namespace plat::sim {

CSimRegistry::CSimRegistry() = default;

QStringList CSimRegistry::Split(const QString& path)
{
    // Empty parts are dropped, so doubled, leading and trailing backslashes are ignored and an
    // empty path names the hive's root.
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

CSimRegistry::Key* CSimRegistry::Root(RegHive hive)
{
    // Roots are made on first use, so even a lookup without create adds an empty root.
    std::unique_ptr<Key>& root = m_roots[hive];
    if (!root) {
        root = std::make_unique<Key>();
    }
    return root.get();
}

CSimRegistry::Key* CSimRegistry::Find(RegHive hive, const QString& path, bool create)
{
    // A hive outside this range yields null, which callers report as not found or as an invalid
    // parameter.
    if (hive < HKEY_CLASSES_ROOT || hive > HKEY_USERS) {
        return nullptr;
    }
    Key* key = Root(hive);
    for (const QString& part : Split(path)) {
        Key* next = nullptr;
        for (auto& child : key->children) {
            // The first case-insensitive match wins and the stored name keeps its first spelling,
            // so Software\X and SOFTWARE\x reach the same key.
            if (child->name.compare(part, Qt::CaseInsensitive) == 0) {
                next = child.get();
                break;
            }
        }
        if (next == nullptr) {
            if (!create) {
                return nullptr;
            }
            auto made = std::make_unique<Key>();
            made->name = part;
            next = made.get();
            // Appended, so EnumKey lists subkeys in creation order.
            key->children.push_back(std::move(made));
        }
        key = next;
    }
    return key;
}

long CSimRegistry::KeyExists(RegHive hive, const QString& path)
{
    std::lock_guard guard(m_lock);
    LoadBacking();
    // An empty path names the root, which exists for any valid hive.
    return Find(hive, path, false) ? REG_ERROR_SUCCESS : REG_ERROR_FILE_NOT_FOUND;
}

long CSimRegistry::QueryValue(RegHive hive, const QString& path, const QString& name, uint32_t* type,
                              QByteArray* data)
{
    std::lock_guard guard(m_lock);
    LoadBacking();
    Key* key = Find(hive, path, false);
    if (key == nullptr) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    for (const Value& value : key->values) {
        if (value.name.compare(name, Qt::CaseInsensitive) == 0) {
            // Type and data are optional, so a caller can test for a value without copying it.
            if (type) {
                *type = value.type;
            }
            if (data) {
                *data = value.data;
            }
            return REG_ERROR_SUCCESS;
        }
    }
    return REG_ERROR_FILE_NOT_FOUND;
}

long CSimRegistry::EnumKey(RegHive hive, const QString& path, uint32_t index, QString* name)
{
    std::lock_guard guard(m_lock);
    LoadBacking();
    Key* key = Find(hive, path, false);
    if (key == nullptr) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    // With 3 subkeys, index 3 gives REG_ERROR_NO_MORE_ITEMS and ends the enumeration.
    if (index >= key->children.size()) {
        return REG_ERROR_NO_MORE_ITEMS;
    }
    if (name) {
        *name = key->children[index]->name;
    }
    return REG_ERROR_SUCCESS;
}

long CSimRegistry::EnumValue(RegHive hive, const QString& path, uint32_t index, QString* name, uint32_t* type,
                             QByteArray* data)
{
    std::lock_guard guard(m_lock);
    LoadBacking();
    Key* key = Find(hive, path, false);
    if (key == nullptr) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    if (index >= key->values.size()) {
        return REG_ERROR_NO_MORE_ITEMS;
    }
    const Value& value = key->values[index];
    if (name) {
        *name = value.name;
    }
    if (type) {
        *type = value.type;
    }
    if (data) {
        *data = value.data;
    }
    return REG_ERROR_SUCCESS;
}

long CSimRegistry::SetValue(RegHive hive, const QString& path, const QString& name, uint32_t type,
                            const QByteArray& data)
{
    std::lock_guard guard(m_lock);
    LoadBacking();
    // Missing keys of the path are created; null means only an invalid hive.
    Key* key = Find(hive, path, true);
    if (key == nullptr) {
        return REG_ERROR_INVALID_PARAMETER;
    }
    bool replaced = false;
    for (Value& value : key->values) {
        // A replaced value keeps its first spelling and position but takes the new type and data.
        if (value.name.compare(name, Qt::CaseInsensitive) == 0) {
            value.type = type;
            value.data = data;
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        key->values.push_back(Value{name, type, data});
    }
    // Returns REG_ERROR_ACCESS_DENIED when the backing file cannot be written.
    return SaveBacking();
}

long CSimRegistry::CreateKey(RegHive hive, const QString& path)
{
    std::lock_guard guard(m_lock);
    LoadBacking();
    // An existing key succeeds too and is still written back.
    return Find(hive, path, true) ? SaveBacking() : REG_ERROR_INVALID_PARAMETER;
}

long CSimRegistry::DeleteKey(RegHive hive, const QString& path)
{
    std::lock_guard guard(m_lock);
    LoadBacking();
    QStringList parts = Split(path);
    if (parts.isEmpty()) {
        return REG_ERROR_ACCESS_DENIED; // a hive's root cannot be deleted
    }
    const QString last = parts.takeLast();
    // The parent is the path without its last part; the child is then matched by name.
    Key* parent = Find(hive, parts.join(QLatin1Char('\\')), false);
    if (parent == nullptr) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
        if ((*it)->name.compare(last, Qt::CaseInsensitive) == 0) {
            // Erasing the owning pointer frees the key with its whole subtree.
            parent->children.erase(it);
            return SaveBacking();
        }
    }
    return REG_ERROR_FILE_NOT_FOUND;
}

long CSimRegistry::DeleteValue(RegHive hive, const QString& path, const QString& name)
{
    std::lock_guard guard(m_lock);
    LoadBacking();
    Key* key = Find(hive, path, false);
    if (key == nullptr) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
        if (it->name.compare(name, Qt::CaseInsensitive) == 0) {
            key->values.erase(it);
            return SaveBacking();
        }
    }
    return REG_ERROR_FILE_NOT_FOUND;
}

void CSimRegistry::SetString(const QString& path, const QString& name, const QString& text)
{
    // The result of SetValue is discarded here and in the two helpers below.
    SetValue(HKEY_LOCAL_MACHINE, path, name, REG_SZ, RegStringData(text, true));
}

void CSimRegistry::SetDWord(const QString& path, const QString& name, uint32_t value)
{
    // Bytes are stored least significant first: 0x12345678 becomes 78 56 34 12.
    QByteArray data(4, '\0');
    for (int i = 0; i < 4; ++i) {
        data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    SetValue(HKEY_LOCAL_MACHINE, path, name, REG_DWORD, data);
}

void CSimRegistry::SetQWord(const QString& path, const QString& name, uint64_t value)
{
    QByteArray data(8, '\0');
    for (int i = 0; i < 8; ++i) {
        data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    SetValue(HKEY_LOCAL_MACHINE, path, name, REG_QWORD, data);
}

QStringList CSimRegistry::SubKeys(const QString& path)
{
    QStringList names;
    QString name;
    // Each call locks and reloads on its own; an unknown path gives an empty list.
    for (uint32_t i = 0; EnumKey(HKEY_LOCAL_MACHINE, path, i, &name) == REG_ERROR_SUCCESS; ++i) {
        names << name;
    }
    return names;
}

void CSimRegistry::Clear()
{
    std::lock_guard guard(m_lock);
    // With a backing file this writes an empty file, clearing the hive for every process sharing
    // it.
    m_roots.clear();
    SaveBacking();
}

void CSimRegistry::SetBackingFile(const QString& file)
{
    std::lock_guard guard(m_lock);
    m_backing = file;
    // Loaded at once; an empty name keeps the tree in memory as it is.
    LoadBacking();
}

// The backing file: one line per key ("K hive path") and per value
// ("V hive path name type data"), names percent-encoded, data in hexadecimal.
void CSimRegistry::Serialize(const Key& key, const QString& path, QByteArray* out)
{
    for (const auto& child : key.children) {
        // Paths are written in full from the hive root, so each line stands alone when read back.
        const QString childPath = path.isEmpty() ? child->name : path + QLatin1Char('\\') + child->name;
        *out += "K " + QUrl::toPercentEncoding(childPath) + '\n';
        // Percent-encoding escapes spaces and backslashes, so the space-separated fields split
        // back apart; empty data is written as -.
        for (const Value& value : child->values) {
            *out += "V " + QUrl::toPercentEncoding(childPath) + ' ' + QUrl::toPercentEncoding(value.name) + ' ' +
                    QByteArray::number(value.type) + ' ' + (value.data.isEmpty() ? QByteArray("-") : value.data.toHex()) +
                    '\n';
        }
        // A key's line comes before its subkeys' lines, so loading keeps creation order.
        Serialize(*child, childPath, out);
    }
}

void CSimRegistry::LoadBacking()
{
    if (m_backing.isEmpty()) {
        return;
    }
    // The tree is dropped before opening, so a missing or unreadable file leaves an empty
    // registry.
    m_roots.clear();
    QFile file(m_backing);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    // Lines before the first H line go to the machine hive.
    RegHive hive = HKEY_LOCAL_MACHINE;
    // Lines of other shapes, such as the empty one after the last newline, are skipped.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 2 && f[0] == "H") {
            // Read in hexadecimal, as SaveBacking writes it; an out-of-range hive makes the
            // following K and V lines find no key.
            hive = static_cast<RegHive>(f[1].toUInt(nullptr, 16));
        } else if (f.size() == 2 && f[0] == "K") {
            Find(hive, QUrl::fromPercentEncoding(f[1]), true);
        } else if (f.size() == 5 && f[0] == "V") {
            Key* key = Find(hive, QUrl::fromPercentEncoding(f[1]), true);
            if (key != nullptr) {
                // The type is read as decimal, and - as empty data.
                key->values.push_back(Value{QUrl::fromPercentEncoding(f[2]), f[3].toUInt(),
                                            f[4] == "-" ? QByteArray() : QByteArray::fromHex(f[4])});
            }
        }
    }
}

long CSimRegistry::SaveBacking()
{
    if (m_backing.isEmpty()) {
        return REG_ERROR_SUCCESS;
    }
    QByteArray out;
    for (const auto& [hive, root] : m_roots) {
        out += "H " + QByteArray::number(hive, 16) + '\n';
        Serialize(*root, QString(), &out);
    }
    // QSaveFile writes a temporary file and renames it on commit, so another process reads either
    // the old hive or the new one.
    QSaveFile file(m_backing);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        return REG_ERROR_ACCESS_DENIED;
    }
    return REG_ERROR_SUCCESS;
}

std::shared_ptr<CSimRegistry> SimRegistry()
{
    // Made once per process; the environment variable is read only then, and when unset the hive
    // stays in memory.
    static std::shared_ptr<CSimRegistry> hive = [] {
        auto made = std::make_shared<CSimRegistry>();
        made->SetBackingFile(qEnvironmentVariable("LUMATRA_SIM_REGISTRY"));
        return made;
    }();
    return hive;
}

} // namespace plat::sim
