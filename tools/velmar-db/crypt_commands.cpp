// "velmar-db encrypt IN OUT" and "velmar-db decrypt IN OUT": the file cipher
// with the database settings by default (key from the configuration file,
// 32-byte key and block, ECB, zero padding, a zero chain block).
#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "cli/output_file.h"
#include "cli/verbosity.h"
#include "crypto/rijndael.h"
#include "crypto/sha256.h"
#include "dbpackage/database_check.h"
#include "dbpackage/database_manifest.h"
#include "platform/printable_text.h"
#include "program_files.h"

namespace velmar::db {
namespace {

// The cipher's options; their values are checked when the command runs.
std::vector<cli::Option> CipherOptions(bool decrypt) {
    // With these defaults DatabaseSettings holds, so a plain "encrypt IN OUT" can get a manifest.
    // Changing a default here means changing the comparison there as well.
    std::vector<cli::Option> options = {
        {{"key"},
         "key text, each character one key byte (default: database_key of "
         "DFUpdate_corvane.conf in the program folder); other users can see command lines, "
         "so prefer the configuration file",
         "TEXT"},
        {{"key-length"}, "key length in bytes", "{16,24,32}", "32"},
        {{"block-size"}, "block size in bytes", "{16,24,32}", "32"},
        {{"mode"}, "chaining mode", "{ecb,cbc,cfb}", "ecb"},
        {{"padding"}, "padding of the last block", "{zero,space,count}", "zero"},
        {{"chain"},
         "initial chain block of CBC and CFB in hexadecimal, two digits a byte "
         "(default: zero bytes)",
         "HEX"},
    };
    // Each direction gets only its own option. RunCipher keeps to the same split: it asks for
    // "raw" only when decrypting and for "date" only when encrypting.
    if (decrypt)
        options.push_back({{"raw"}, "write the result even when it is not text (a wrong key)"});
    else
        options.push_back({{"date"},
                           "the database's date in its manifest, YYYY-MM-DD (default: today, UTC)",
                           "DATE"});
    return options;
}

// One of the words in names; its index is the number the cipher takes.
std::uint32_t Choice(const QString& value, const std::vector<QString>& names, const char* what) {
    // The position is the result: with the names ecb, cbc, cfb, the value "CBC" gives 1.
    // Reordering a caller's list would therefore silently select another mode or padding.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (value.compare(names[i], Qt::CaseInsensitive) == 0)
            return static_cast<std::uint32_t>(i);
    QStringList all;
    for (const auto& name : names)
        all << name;
    throw cli::Failure(std::string(what) + " \"" + value.toStdString() + "\" is not one of " +
                       all.join(", ").toStdString());
}

// Accepts the three lengths in bytes: "24" gives 24, while "20", an empty value or a word throws,
// since toInt clears ok for text that is no number.
int Size(const QString& value, const char* what) {
    bool ok = false;
    const int size = value.toInt(&ok);
    if (!ok || (size != 16 && size != 24 && size != 32))
        throw cli::Failure(std::string(what) + " must be 16, 24 or 32, not \"" +
                           value.toStdString() + "\"");
    return size;
}

// The result has the length of the largest block whatever blockSize is; given digits fill its
// first blockSize bytes and the rest stay zero.
std::vector<std::uint8_t> Chain(const QString& hex, int blockSize) {
    std::vector<std::uint8_t> chain(CRijndael::kMaxBlockSize, 0);
    if (hex.isEmpty())
        return chain;
    const QByteArray text = hex.toLatin1();
    const QByteArray bytes = QByteArray::fromHex(text);
    // fromHex skips characters that are not hexadecimal, so the bytes are turned back into digits
    // and compared. "0x10" shows why the length alone is not enough: it yields the bytes 00 10,
    // whose four digits match the length of the text, but "0010" differs from "0x10". Lowering the
    // case lets "AB" pass.
    if (bytes.size() * 2 != text.size() || bytes.toHex() != text.toLower())
        throw cli::Failure("--chain is not hexadecimal: " + hex.toStdString());
    if (bytes.size() != blockSize)
        throw cli::Failure("--chain holds " + std::to_string(bytes.size()) +
                           " bytes; the block is " + std::to_string(blockSize));
    std::copy(bytes.begin(), bytes.end(), chain.begin());
    return chain;
}

// Decrypted camera lists are text; a wrong key gives bytes that are not. The
// padding at the end (zeros, spaces or counts) is not part of the text.
bool LooksLikeText(const std::string& path, int blockSize) {
    QFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    qsizetype end = bytes.size();
    // Padding never reaches beyond one block, so only that much may be trimmed. With 64 bytes and
    // a block of 32, trimming stops at offset 32, and a zero byte before that still marks the
    // result as no text.
    const qsizetype lastBlock = std::max<qsizetype>(0, end - blockSize);
    // One comparison covers the three paddings: zeros, spaces, and counts, which are at most 32,
    // the code of the space.
    while (end > lastBlock && static_cast<unsigned char>(bytes[end - 1]) <= ' ')
        --end;
    for (qsizetype i = 0; i < end; ++i) {
        // Bytes from 0x80 up are accepted, so accented letters do not count against a list.
        // Control characters other than tab and line ends do, and so does 0x7F. An empty file
        // passes.
        const auto c = static_cast<unsigned char>(bytes[i]);
        if ((c < ' ' && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
            return false;
    }
    return true;
}

// Today in UTC, YYYY-MM-DD.
std::string Today() {
    // system_clock counts in UTC, so rounding down to whole days gives the UTC date whatever the
    // local time zone.
    const std::chrono::year_month_day day(
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

// Tells whether the options are those the updater expects of a database, the condition for a
// manifest. Mode and padding ignore case as Choice does. The key is not compared, and neither is
// the chain block, which ECB does not use.
bool DatabaseSettings(cli::Invocation& invocation) {
    return invocation.Value("key-length") == "32" && invocation.Value("block-size") == "32" &&
           invocation.Value("mode").compare("ecb", Qt::CaseInsensitive) == 0 &&
           invocation.Value("padding").compare("zero", Qt::CaseInsensitive) == 0;
}

// Writes the manifest of the encrypted database `encrypted` (to become
// `target`) beside the target: its length, digest, date and cameras, so that
// the updater can prove it whole. A plain file that is no camera list an update
// can use gets none, and the user is told why.
void WriteManifest(const cli::InputFile& plain, const std::string& encrypted, const QString& target,
                   const std::string& date) {
    // The plain input is checked, not the encrypted result, because the number of cameras for the
    // manifest comes from this verdict.
    const DatabaseVerdict list = CheckDatabaseFile(plain.Path(), {}, DatabaseForm::Either);
    if (!list.Usable()) {
        // A manifest of an earlier database there would call this one damaged.
        std::error_code error;
        const std::filesystem::path stale =
            QFile::encodeName(target).toStdString() + std::string(kManifestSuffix);
        // symlink_status does not follow links, so only a regular file of that name is removed and
        // a symbolic link stays. The error code keeps a failed removal from throwing.
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(stale, error)))
            std::filesystem::remove(stale, error);
        // This is a note and not a failure: RunCipher goes on and commits the encrypted file
        // without a manifest.
        std::fprintf(stderr,
                     "velmar-db: encrypt: note: no manifest written: %s is no camera list an "
                     "update can use: %s\n",
                     PrintableText(plain.Name().toStdString()).c_str(), list.problem.c_str());
        return;
    }
    std::string bytes;
    {
        // Reads the path the cipher wrote to, as the target does not hold the new database until
        // RunCipher commits it. Length and digest are both taken from this one reading, so they
        // describe the same bytes.
        QFile file(QFile::decodeName(encrypted.c_str()));
        if (!file.open(QIODevice::ReadOnly))
            throw cli::Failure("cannot read the encrypted file back for its manifest");
        const QByteArray all = file.readAll();
        bytes.assign(all.constData(), static_cast<std::size_t>(all.size()));
    }
    DatabaseManifest manifest;
    manifest.length = bytes.size();
    manifest.sha256 =
        Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    manifest.date = date;
    manifest.cameras = list.lines.records;
    cli::OutputFile out(target +
                        QString::fromLatin1(kManifestSuffix.data(),
                                            static_cast<qsizetype>(kManifestSuffix.size())));
    QFile file(QFile::decodeName(out.Path().c_str()));
    const std::string text = FormatManifest(manifest);
    // A short write counts as a failure, and flush pushes out Qt's buffer so that a full disk
    // shows up here, before Commit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.flush())
        throw cli::Failure("cannot write " + out.Target().toStdString());
    // Closed first, so that Commit works on a finished file.
    file.close();
    out.Commit();
}

// Whether a manifest belongs beside `target`: a file of its own that will
// hold the database, not standard output or a device.
bool ManifestBeside(const QString& target) {
    // "-" means standard output, which has no place beside it for a second file.
    if (target == "-")
        return false;
    std::error_code error;
    // status follows links, so a link to a regular file counts as one. A name that does not exist
    // yet qualifies; /dev/null or a folder exists without being a regular file and does not.
    const auto status = std::filesystem::status(QFile::encodeName(target).toStdString(), error);
    return !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
}

// The cipher names the files it was given; name the user's files instead of
// the temporary ones.
std::string WithUserNames(std::string message, const cli::InputFile& in,
                          const cli::OutputFile& out) {
    const std::pair<std::string, std::string> names[] = {{out.Path(), out.Target().toStdString()},
                                                         {in.Path(), in.Name().toStdString()}};
    // The search resumes behind the inserted name. Without that, a name that contains the path, or
    // equals it, would be found again and again and the loop would not end.
    for (const auto& [path, name] : names)
        for (std::size_t at = message.find(path); at != std::string::npos;
             at = message.find(path, at + name.size()))
            message.replace(at, path.size(), name);
    return message;
}

// Runs both directions. Options are checked before the files are opened, so a mistyped value
// leaves both untouched. The result then goes to out.Path() and reaches the user's file only
// through the Commit at the end; an exception on the way skips that step.
int RunCipher(cli::Invocation& invocation, bool encrypt) {
    const QStringList files = invocation.Positional();
    if (files.size() != 2)
        throw cli::UsageError("expected IN and OUT, got " + std::to_string(files.size()) +
                              " arguments");
    const int keyLength = Size(invocation.Value("key-length"), "--key-length");
    const int blockSize = Size(invocation.Value("block-size"), "--block-size");
    const std::uint32_t mode = Choice(invocation.Value("mode"), {"ecb", "cbc", "cfb"}, "--mode");
    const std::uint32_t padding =
        Choice(invocation.Value("padding"), {"zero", "space", "count"}, "--padding");
    const auto chain = Chain(invocation.Value("chain"), blockSize);
    std::string date;
    if (encrypt) {
        // Checked before any encryption, since the date is needed only later, when WriteManifest
        // puts it into the manifest.
        date = invocation.IsSet("date") ? invocation.Value("date").toStdString() : Today();
        if (!IsDatabaseDate(date))
            throw cli::Failure("--date must be a date written YYYY-MM-DD, not \"" + date + "\"");
    }
    // The configured key is looked up only when --key is absent, so a run with --key does not
    // depend on the configuration file.
    const std::string key =
        invocation.IsSet("key") ? invocation.Value("key").toStdString() : ProgramDatabaseKey();
    if (key.empty())
        throw cli::Failure("--key is empty");

    CRijndael cipher;
    cipher.SetKey(key, chain, keyLength, blockSize, mode, padding);
    const cli::InputFile in(files[0]);
    // Decryption produces the readable list, hence the owner-only access; the encrypted file may
    // be read by others.
    cli::OutputFile out(
        files[1], encrypt ? cli::OutputFile::Access::Public : cli::OutputFile::Access::OwnerOnly);
    try {
        if (encrypt)
            cipher.EncryptFile(in.Path(), out.Path());
        else
            cipher.DecryptFile(in.Path(), out.Path());
    } catch (const std::exception& error) {
        // Rethrown as a Failure whose text shows the names the user typed.
        throw cli::Failure(WithUserNames(error.what(), in, out));
    }
    // Judged on the temporary output before Commit, so a wrong key does not overwrite an existing
    // OUT. With --raw the check is skipped altogether.
    if (!encrypt && !invocation.IsSet("raw") && !LooksLikeText(out.Path(), blockSize))
        throw cli::Failure("the decrypted " + in.Name().toStdString() +
                           " is not text: a wrong key or other settings? (--raw writes it "
                           "all the same); " +
                           files[1].toStdString() + " was not written");
    // The manifest is written first: a database never stands beside an older
    // manifest that would call it damaged.
    if (encrypt && DatabaseSettings(invocation) && ManifestBeside(files[1]))
        WriteManifest(in, out.Path(), files[1], date);
    // Last on purpose: if WriteManifest throws, the database is not put in place either.
    out.Commit();
    qCDebug(lcFiles) << (encrypt ? "encrypted" : "decrypted") << in.Name() << "into" << files[1];
    return cli::kExitSuccess;
}

// Describes both commands from one flag. CipherOptions takes the opposite flag, hence the
// negation. The lambda copies encrypt because it is called long after this function has returned.
cli::Command CipherCommand(bool encrypt) {
    return {encrypt ? "encrypt" : "decrypt",
            encrypt ? "encrypt a file (the database settings by default)"
                    : "decrypt a file (the database settings by default)",
            "IN OUT",
            encrypt ? "Encrypts IN into OUT: the check block, then the padded ciphertext.\nWith "
                      "the database settings, a camera list also gets its manifest, "
                      "OUT.manifest: the encrypted file's length and SHA-256, the database's "
                      "date and its number of cameras, by which the updater proves the file "
                      "whole."
                    : "Decrypts IN into OUT (owner-only permissions); the padding comes back "
                      "too.\nA result that is not text is refused unless --raw is given.",
            CipherOptions(!encrypt),
            [encrypt](cli::Invocation& invocation) { return RunCipher(invocation, encrypt); }};
}

// Constructing these two objects is what adds the commands to the tool, during static
// initialisation and so before main runs; nothing else refers to them.
const cli::CommandRegistrar kEncrypt(CipherCommand(true));
const cli::CommandRegistrar kDecrypt(CipherCommand(false));

}  // namespace
}  // namespace velmar::db
