#pragma once

#include <QByteArray>
#include <QString>
#include <QHash>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Settings files in the INI form ("[section]" headers, "key=value" lines),
// with the semantics the program relies on: section and key names compare
// without regard to case, names and values are trimmed, one pair of matching
// quotes around a value is removed, an absent entry reads as the caller's
// default, and when a section or key appears twice the first one counts.
//
// Files are read in UTF-16LE with a byte-order mark, UTF-8 (with or without a
// mark) or the Japanese ANSI code page, and always written back in UTF-8.
// Every change replaces the file atomically (a temporary file in the same
// folder, flushed to disk, then renamed over the old one), so a reader never
// sees a half-written file and a failed write leaves the old file as it was.

namespace plat {

// One file's contents in memory, line by line, so that lines the program does
// not know (comments, foreign keys) survive a rewrite.
class CIniDocument {
public:
    // Decodes the bytes as described above. False in *ok when no encoding fits.
    static CIniDocument Parse(const QByteArray& bytes, bool* ok = nullptr);
    QByteArray Serialize() const; // UTF-8, no byte-order mark

    // False when the section or the key is absent.
    bool GetString(const QString& section, const QString& key, QString* value) const;
    // Section names in file order, each once (first spelling).
    QStringList SectionNames() const;
    bool HasSection(const QString& section) const;
    QStringList Keys(const QString& section) const;

    // Sets a key, adding the section at the end and the key at the end of its
    // section when absent. Refuses (false) section names, keys and values
    // holding CR, LF or NUL, keys holding '=' or starting with '[' or ';',
    // section names holding ']', and empty section names or keys.
    bool SetString(const QString& section, const QString& key, const QString& value);
    void DeleteKey(const QString& section, const QString& key);
    // Adds an empty section at the end when there is none of that name.
    bool AddSection(const QString& section);
    // Removes every section of that name with its keys.
    void DeleteSection(const QString& section);

    static bool IsAcceptableText(const QString& text);

private:
    // Where the sections start: built on first use after a change, so that a
    // look-up costs a hash probe and a scan of one section, not of the file.
    struct SectionIndex {
        QHash<QString, int> first; // lower-case name -> its first header line
        std::vector<int> headers;  // every header line, ascending
    };
    const SectionIndex& Index() const;
    int FindSection(const QString& section) const; // header line index or -1
    int SectionEnd(int header) const;              // index after the section's last line
    static bool ParseHeader(const QString& line, QString* name);
    static bool ParseEntry(const QString& line, QString* key, QString* value);
    static QString EncodeValue(const QString& value);

    QStringList m_lines;
    // Shared by copies (documents are handed out as copies of one cached
    // parse); reset by every change.
    mutable std::shared_ptr<const SectionIndex> m_index;
};

// Stages of a file replacement at which a test can make it fail.
enum class ProfileSaveStage { CreateTemp, Write, Flush, Rename };

class CPrivateProfile {
public:
    // The entry's value, or def when the file, section or key is absent or
    // the file cannot be read.
    static QString GetString(const QString& file, const QString& section, const QString& key, const QString& def);
    // GetString parsed as a signed decimal number (leading digits count, as
    // the C library's conversion does); def when absent.
    static int GetInt(const QString& file, const QString& section, const QString& key, int def);
    static QStringList GetSectionNames(const QString& file);

    // Writes one key. A null key removes the whole section, a null value
    // removes the key. False when the text is refused or the file cannot be
    // replaced; the file is then unchanged.
    static bool WriteString(const QString& file, const QString& section, const QString& key, const QString& value);

    // Loads the file, lets fn change the document and replaces the file with
    // the result when fn returns true, all while holding the file's lock (in
    // this process and, through a lock on the folder, against other
    // processes). False when fn returns false, when another process keeps the
    // folder's lock past the bounded wait, or when the file cannot be
    // replaced.
    static bool Edit(const QString& file, const std::function<bool(CIniDocument&)>& fn);

    // Batches: between Begin and Commit, the calling thread's writes to that
    // file go into one document in memory and reads on that thread see them;
    // Commit replaces the file once. Other threads and processes wait for the
    // file's lock until the batch ends (processes a bounded time: see
    // SetFolderLockWait). Begin fails when the lock cannot be had. Batches on one thread may nest; the
    // outermost Commit writes. Abort drops the changes.
    static bool BeginBatch(const QString& file);
    static bool CommitBatch(const QString& file);
    static void AbortBatch(const QString& file);

    // Loads the file into doc: an absent file is an empty document; a file
    // that cannot be read or decoded, or of more than 16 MiB, fails. A file
    // is parsed once: later loads reuse the parse until the file changes
    // (another inode, size, or modification or change time).
    static bool Load(const QString& file, CIniDocument* doc);

    // Creates the folder (and its parents) and an empty file when absent,
    // with the access the installed system gives them: folder and file
    // belong to the group named, readable and writable by owner and group
    // only, new files in the folder inheriting the group; with privateToUser
    // (development and test roots) they are the running user's alone. An
    // existing file keeps its contents and loses access beyond its kind (an
    // existing development folder too); temporary files that killed
    // replacements left behind are removed. False when something could not
    // be set up.
    static bool PrepareFile(const QString& file, const QString& groupName, bool privateToUser);

    // Gives a file one fixed access mode (such as 0644 or 0600) that every
    // replacement keeps, in place of the settings-file rule above (which
    // follows the old file's group access). For files other than settings
    // files: the machine-wide files that only root changes.
    static void SetFileMode(const QString& file, unsigned mode);

    // How long a change waits for the folder's lock that another process
    // holds before it fails, in real milliseconds (5000; tests shorten it; a
    // negative value restores the default).
    static void SetFolderLockWait(int64_t ms);

    // Tests: fail the next replacements at the given stage while fn returns true.
    static void SetSaveFault(std::function<bool(ProfileSaveStage)> fn);

private:
    // Load without the batch; a change made under the file's lock always
    // reads the file afresh (mayReuseParse false), so it never builds on a
    // parse of an older version that happens to carry the same stamp.
    static bool LoadFile(const QString& file, CIniDocument* doc, bool mayReuseParse);
    // Removes "<file>.XXXXXX" files of this user (the replacement's pattern).
    static void RemoveStaleTemporaries(const QString& file);
    static bool Save(const QString& file, const CIniDocument& doc);
};

} // namespace plat
