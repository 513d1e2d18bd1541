/*
 * Parses the bytes of a profile file into lines and keeps them verbatim, so that a rewrite
 * preserves comments, order and spelling; queries scan those lines. A byte-order mark chooses
 * UTF-16 or UTF-8; without one the bytes are read as UTF-8 when valid, else as the Japanese ANSI
 * code page; *ok is false when the text could not be kept. A SectionIndex, built on demand, holds
 * the header line numbers and the first header of each lower-cased name; copies share it, and
 * every edit that adds or removes lines resets it. Section and key names compare
 * case-insensitively, and the first section of a name wins.
 */
#include "platform/PrivateProfile.h"

#include "platform/TextCodec.h"

#include <QStringDecoder>

#include <algorithm>

namespace plat {

namespace {

// False for any lone surrogate, such as a high surrogate at the end or a low surrogate with no
// high one before it.
bool HasWholeSurrogatePairs(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        } else if (text[i].isSurrogate()) {
            return false;
        }
    }
    return true;
}

} // namespace

CIniDocument CIniDocument::Parse(const QByteArray& bytes, bool* ok)
{
    CIniDocument doc;
    QString text;
    bool decoded = true;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        text = decoder.decode(bytes.mid(2));
        // Half a code unit or half a surrogate pair is no text: a rewrite in
        // UTF-8 could not keep it.
        decoded = !decoder.hasError() && bytes.size() % 2 == 0 && HasWholeSurrogatePairs(text);
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.mid(3));
        // fromUtf8 replaces bad sequences instead of failing, so validity is checked separately.
        decoded = IsValidUtf8(bytes.mid(3));
    } else {
        // One pass: UTF-8 when it decodes as such, else the ANSI code page.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = utf8.decode(bytes);
        if (utf8.hasError()) {
            // Not valid UTF-8: the whole input is decoded again, and the ANSI decoder sets
            // decoded.
            text = DecodeAnsiJapanese(bytes, &decoded);
        }
    }
    if (ok) {
        *ok = decoded;
    }
    if (!decoded) {
        // Text that cannot be kept yields an empty document.
        return doc;
    }
    // A byte-order mark written twice is no content either: a rewrite (which
    // starts without one) must read the same.
    while (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    doc.m_lines = text.split(QLatin1Char('\n'));
    for (QString& line : doc.m_lines) {
        if (!line.isEmpty() && line.back() == QLatin1Char('\r')) {
            // CRLF endings lose their CR; a CR elsewhere in a line stays.
            line.chop(1);
        }
    }
    // A final newline leaves one empty line behind; it is not content.
    if (!doc.m_lines.isEmpty() && doc.m_lines.last().isEmpty()) {
        // Only one empty line is removed: "a\n\n" splits into "a", "", "" and keeps "a", "", which
        // Serialize writes back as "a\n\n".
        doc.m_lines.removeLast();
    }
    // Index is built before returning, so copies of the document share the built index.
    doc.Index(); // copies share it
    return doc;
}

QByteArray CIniDocument::Serialize() const
{
    QByteArray out;
    for (const QString& line : m_lines) {
        // Always written as UTF-8 without a byte-order mark, with one LF after each line.
        out += line.toUtf8();
        out += "\n";
    }
    return out;
}

bool CIniDocument::ParseHeader(const QString& line, QString* name)
{
    // Most lines are entries: tell them apart without making a copy.
    qsizetype first = 0;
    while (first < line.size() && line[first].isSpace()) {
        ++first;
    }
    if (first == line.size() || line[first] != QLatin1Char('[')) {
        return false;
    }
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1Char('['))) {
        return false;
    }
    // The name runs up to the first ']' and is trimmed; anything after the ']' is ignored, so "  [
    // Main ] ; x" names "Main".
    const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
    if (close < 0) {
        return false;
    }
    *name = trimmed.mid(1, close - 1).trimmed();
    return true;
}

bool CIniDocument::ParseEntry(const QString& line, QString* key, QString* value)
{
    const QString trimmed = line.trimmed();
    // Blank lines, ';' comments and header lines are not entries.
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('['))) {
        return false;
    }
    // The first '=' splits the line, so "a = b=c" gives key "a" and value "b=c".
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) {
        return false;
    }
    *key = line.left(eq).trimmed();
    if (key->isEmpty()) {
        return false;
    }
    QString v = line.mid(eq + 1).trimmed();
    // One pair of matching outer quotes is removed: 'x' becomes x, while "x' is kept as it is.
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\''))) {
        v = v.mid(1, v.size() - 2);
    }
    *value = v;
    return true;
}

QString CIniDocument::EncodeValue(const QString& value)
{
    // A value that reading would change (outer spaces, a pair of outer
    // quotes) is written inside quotes, which reading removes again.
    const bool quoted = value.size() >= 2 && value.front() == value.back() &&
                        (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''));
    if (quoted || value.trimmed().size() != value.size()) {
        // " a" is written as "\" a\"", and "\"q\"" as "\"\"q\"\"", which reading strips back to
        // "\"q\"".
        return QLatin1Char('"') + value + QLatin1Char('"');
    }
    return value;
}

const CIniDocument::SectionIndex& CIniDocument::Index() const
{
    if (!m_index) {
        auto index = std::make_shared<SectionIndex>();
        QString name;
        for (int i = 0; i < m_lines.size(); ++i) {
            if (ParseHeader(m_lines[i], &name)) {
                index->headers.push_back(i);
                const QString key = name.toLower();
                if (!index->first.contains(key)) {
                    // A later header with the same name stays in headers, so it still ends the
                    // section before it, but lookups never find it.
                    index->first.insert(key, i); // the first of a name counts
                }
            }
        }
        m_index = std::move(index);
    }
    return *m_index;
}

int CIniDocument::FindSection(const QString& section) const
{
    const SectionIndex& index = Index();
    const auto it = index.first.constFind(section.trimmed().toLower());
    return it == index.first.constEnd() ? -1 : it.value();
}

int CIniDocument::SectionEnd(int header) const
{
    const std::vector<int>& headers = Index().headers;
    // Expects header to be a header line; its section ends at the next header or at the end of the
    // file.
    const auto next = std::upper_bound(headers.begin(), headers.end(), header);
    return next == headers.end() ? static_cast<int>(m_lines.size()) : *next;
}

bool CIniDocument::GetString(const QString& section, const QString& key, QString* value) const
{
    const int header = FindSection(section);
    if (header < 0) {
        return false;
    }
    const int end = SectionEnd(header);
    QString k;
    QString v;
    for (int i = header + 1; i < end; ++i) {
        // The first matching key in the section wins; later duplicates are ignored.
        if (ParseEntry(m_lines[i], &k, &v) && k.compare(key.trimmed(), Qt::CaseInsensitive) == 0) {
            *value = v;
            return true;
        }
    }
    return false;
}

QStringList CIniDocument::SectionNames() const
{
    const SectionIndex& index = Index();
    QStringList names;
    QString name;
    for (const int header : index.headers) {
        // Each name once, in the spelling of its first header.
        if (ParseHeader(m_lines[header], &name) && index.first.value(name.toLower()) == header) {
            names << name;
        }
    }
    return names;
}

bool CIniDocument::HasSection(const QString& section) const
{
    return FindSection(section) >= 0;
}

QStringList CIniDocument::Keys(const QString& section) const
{
    QStringList keys;
    const int header = FindSection(section);
    if (header < 0) {
        return keys;
    }
    const int end = SectionEnd(header);
    QString k;
    QString v;
    for (int i = header + 1; i < end; ++i) {
        // Duplicate keys appear once, in the spelling of their first occurrence.
        if (ParseEntry(m_lines[i], &k, &v) && !keys.contains(k, Qt::CaseInsensitive)) {
            keys << k;
        }
    }
    return keys;
}

bool CIniDocument::IsAcceptableText(const QString& text)
{
    for (const QChar c : text) {
        // A CR, LF or NUL would split or cut the line when the document is written and read again.
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0)) {
            return false;
        }
    }
    return true;
}

bool CIniDocument::SetString(const QString& section, const QString& key, const QString& value)
{
    const QString s = section.trimmed();
    const QString k = key.trimmed();
    // A ']' would end the header early, an '=' would split the key, and a key starting with '[' or
    // ';' would read back as a header or a comment.
    if (s.isEmpty() || k.isEmpty() || !IsAcceptableText(section) || !IsAcceptableText(key) ||
        !IsAcceptableText(value) || s.contains(QLatin1Char(']')) || k.contains(QLatin1Char('=')) ||
        k.startsWith(QLatin1Char('[')) || k.startsWith(QLatin1Char(';'))) {
        return false;
    }
    const QString line = k + QLatin1Char('=') + EncodeValue(value);
    const int header = FindSection(s);
    if (header < 0) {
        // A new section goes at the end of the file.
        m_lines << (QLatin1Char('[') + s + QLatin1Char(']'));
        m_lines << line;
        m_index.reset();
        return true;
    }
    const int end = SectionEnd(header);
    QString ek;
    QString ev;
    // New keys go after the last non-blank line, before the blank lines that precede the next
    // header: with the header at 4, an entry at 5, a blank line at 6 and the next header at 7, the
    // key is inserted at 6.
    int lastContent = header;
    for (int i = header + 1; i < end; ++i) {
        if (ParseEntry(m_lines[i], &ek, &ev) && ek.compare(k, Qt::CaseInsensitive) == 0) {
            // The key keeps the spelling it has in the file.
            m_lines[i] = ek + QLatin1Char('=') + EncodeValue(value);
            // Replacing a line keeps the line count, so the index stays valid and is not reset.
            return true;
        }
        if (!m_lines[i].trimmed().isEmpty()) {
            lastContent = i;
        }
    }
    m_lines.insert(lastContent + 1, line);
    m_index.reset();
    return true;
}

void CIniDocument::DeleteKey(const QString& section, const QString& key)
{
    const int header = FindSection(section);
    if (header < 0) {
        return;
    }
    int end = SectionEnd(header);
    QString k;
    QString v;
    // Removes every matching entry in the section; end shrinks as later lines shift up.
    for (int i = header + 1; i < end;) {
        if (ParseEntry(m_lines[i], &k, &v) && k.compare(key.trimmed(), Qt::CaseInsensitive) == 0) {
            m_lines.removeAt(i);
            m_index.reset();
            --end;
        } else {
            ++i;
        }
    }
}

bool CIniDocument::AddSection(const QString& section)
{
    const QString s = section.trimmed();
    if (s.isEmpty() || !IsAcceptableText(section) || s.contains(QLatin1Char(']'))) {
        return false;
    }
    // Adding an existing section succeeds without changing anything.
    if (FindSection(s) < 0) {
        m_lines << (QLatin1Char('[') + s + QLatin1Char(']'));
        m_index.reset();
    }
    return true;
}

void CIniDocument::DeleteSection(const QString& section)
{
    // Looks the name up again after each erase, so later sections with the same name are removed
    // too; each erase runs from a header to the next header.
    for (int header = FindSection(section); header >= 0; header = FindSection(section)) {
        const int end = SectionEnd(header);
        m_lines.erase(m_lines.begin() + header, m_lines.begin() + end);
        m_index.reset();
    }
}

} // namespace plat
