// "velmar-db encrypt IN OUT" and "velmar-db decrypt IN OUT": the file cipher
// with the database settings by default (key from the configuration file,
// 32-byte key and block, ECB, zero padding, a zero chain block).
#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "command.h"
#include "crypto/rijndael.h"
#include "platform/config.h"

namespace velmar::db {
namespace {

struct CipherOptions {
    QCommandLineOption key{"key",
                           "Key text, each character one key byte (default: database_key of "
                           "DFUpdate_corvane.conf in the program folder). Other users can see "
                           "command lines; prefer the configuration file.",
                           "text"};
    QCommandLineOption keyLength{"key-length", "Key length in bytes: 16, 24 or 32 (default 32).",
                                 "bytes", "32"};
    QCommandLineOption blockSize{"block-size", "Block size in bytes: 16, 24 or 32 (default 32).",
                                 "bytes", "32"};
    QCommandLineOption mode{"mode", "Chaining mode: ecb, cbc or cfb (default ecb).", "mode", "ecb"};
    QCommandLineOption padding{"padding",
                               "Padding of the last block: zero, space or count (default zero).",
                               "padding", "zero"};
    QCommandLineOption chain{"chain",
                             "Initial chain block of CBC and CFB, in hex, one byte per two digits "
                             "(default: zero bytes).",
                             "hex"};
};

// One of the words in names; its index is the number the cipher takes.
std::uint32_t Choice(const QString& value, const std::vector<QString>& names, const char* what) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (value.compare(names[i], Qt::CaseInsensitive) == 0)
            return static_cast<std::uint32_t>(i);
    QStringList all;
    for (const auto& name : names)
        all << name;
    throw std::runtime_error(std::string(what) + " \"" + value.toStdString() + "\" is not one of " +
                             all.join(", ").toStdString());
}

int Size(const QString& value, const char* what) {
    bool ok = false;
    const int size = value.toInt(&ok);
    if (!ok || (size != 16 && size != 24 && size != 32))
        throw std::runtime_error(std::string(what) + " must be 16, 24 or 32, not \"" +
                                 value.toStdString() + "\"");
    return size;
}

std::vector<std::uint8_t> Chain(const QString& hex, int blockSize) {
    std::vector<std::uint8_t> chain(CRijndael::kMaxBlockSize, 0);
    if (hex.isEmpty())
        return chain;
    const QByteArray text = hex.toLatin1();
    const QByteArray bytes = QByteArray::fromHex(text);
    if (bytes.size() * 2 != text.size() || bytes.toHex() != text.toLower())
        throw std::runtime_error("--chain is not hexadecimal: " + hex.toStdString());
    if (bytes.size() != blockSize)
        throw std::runtime_error("--chain holds " + std::to_string(bytes.size()) +
                                 " bytes; the block is " + std::to_string(blockSize));
    std::copy(bytes.begin(), bytes.end(), chain.begin());
    return chain;
}

int RunCipher(const QStringList& arguments, bool encrypt) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        encrypt ? "Encrypts IN into OUT: the check block, then the padded ciphertext."
                : "Decrypts IN into OUT (owner-only permissions). The padding comes back too.");
    CipherOptions options;
    parser.addOptions({options.key, options.keyLength, options.blockSize, options.mode,
                       options.padding, options.chain});
    parser.addPositionalArgument("IN", "Input file.");
    parser.addPositionalArgument("OUT", "Output file.");
    if (auto exit = ParseCommandLine(parser, arguments))
        return *exit;
    const QStringList files = parser.positionalArguments();
    if (files.size() != 2) {
        std::fprintf(stderr, "%s: expected IN and OUT, got %lld arguments\n",
                     qUtf8Printable(arguments.value(0)), static_cast<long long>(files.size()));
        return 2;
    }
    try {
        const int keyLength = Size(parser.value(options.keyLength), "--key-length");
        const int blockSize = Size(parser.value(options.blockSize), "--block-size");
        const std::uint32_t mode =
            Choice(parser.value(options.mode), {"ecb", "cbc", "cfb"}, "--mode");
        const std::uint32_t padding =
            Choice(parser.value(options.padding), {"zero", "space", "count"}, "--padding");
        const auto chain = Chain(parser.value(options.chain), blockSize);
        const std::string key =
            parser.isSet(options.key) ? parser.value(options.key).toStdString() : ReadDatabaseKey();
        if (key.empty())
            throw std::runtime_error("--key is empty");

        CRijndael cipher;
        cipher.SetKey(key, chain, keyLength, blockSize, mode, padding);
        const std::string in = QFile::encodeName(files[0]).toStdString();
        const std::string out = QFile::encodeName(files[1]).toStdString();
        if (encrypt)
            cipher.EncryptFile(in, out);
        else
            cipher.DecryptFile(in, out);
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
    return 0;
}

const CommandRegistrar kEncrypt({"encrypt", "Encrypt a file (the database settings by default).",
                                 [](const QStringList& arguments) {
                                     return RunCipher(arguments, true);
                                 }});
const CommandRegistrar kDecrypt({"decrypt", "Decrypt a file (the database settings by default).",
                                 [](const QStringList& arguments) {
                                     return RunCipher(arguments, false);
                                 }});

}  // namespace
}  // namespace velmar::db
