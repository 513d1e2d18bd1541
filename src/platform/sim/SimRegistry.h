#pragma once

#include "platform/Registry.h"

#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace plat::sim {

// A typed in-memory registry with the behaviour of the real hive for the
// operations the program uses: case-insensitive key and value names that keep
// the spelling they were created with, subkeys enumerated in creation order,
// deleting a key deletes its whole subtree, setting a value creates the
// missing keys of its path. Thread-safe.
class CSimRegistry : public IRegistry {
public:
    CSimRegistry();

    long KeyExists(RegHive hive, const QString& path) override;
    long QueryValue(RegHive hive, const QString& path, const QString& name, uint32_t* type,
                    QByteArray* data) override;
    long EnumKey(RegHive hive, const QString& path, uint32_t index, QString* name) override;
    long EnumValue(RegHive hive, const QString& path, uint32_t index, QString* name, uint32_t* type,
                   QByteArray* data) override;

    long SetValue(RegHive hive, const QString& path, const QString& name, uint32_t type,
                  const QByteArray& data) override;
    long CreateKey(RegHive hive, const QString& path) override;
    long DeleteKey(RegHive hive, const QString& path) override;
    long DeleteValue(RegHive hive, const QString& path, const QString& name) override;

    // Keeps the hive in a file: every operation reads it first and every
    // change writes it back (atomically), so that the processes of a
    // simulated system share one hive. Empty: in memory only.
    void SetBackingFile(const QString& file);

    // Test conveniences.
    void SetString(const QString& path, const QString& name, const QString& text); // machine hive, REG_SZ
    void SetDWord(const QString& path, const QString& name, uint32_t value);
    void SetQWord(const QString& path, const QString& name, uint64_t value);
    QStringList SubKeys(const QString& path);
    void Clear();

private:
    struct Value {
        QString name;
        uint32_t type = REG_NONE;
        QByteArray data;
    };
    struct Key {
        QString name;
        std::vector<std::unique_ptr<Key>> children;
        std::vector<Value> values;
    };
    Key* Find(RegHive hive, const QString& path, bool create);
    static QStringList Split(const QString& path);
    Key* Root(RegHive hive);
    void LoadBacking();
    long SaveBacking();
    static void Serialize(const Key& key, const QString& path, QByteArray* out);

    std::mutex m_lock;
    std::map<RegHive, std::unique_ptr<Key>> m_roots;
    QString m_backing;
};

// The hive the simulated platform uses: plat::Registry() reads it and the
// simulated driver writes it. Backed by the file LUMATRA_SIM_REGISTRY names
// when that is set.
std::shared_ptr<CSimRegistry> SimRegistry();

} // namespace plat::sim
