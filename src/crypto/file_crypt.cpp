// The file cipher: an encrypted file is the check block followed by the
// ciphertext of the plaintext padded to whole blocks. No length is stored, so
// decryption returns the padding too. Files stream through a CDoubleBuff in
// records of 384 bytes (a multiple of every block size), so memory stays
// bounded whatever the file size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "crypto/double_buff.h"
#include "crypto/rijndael.h"
#include "platform/message_box.h"

namespace {

// Opens every encrypted file; the same whatever the key and settings.
constexpr std::array<std::uint8_t, kCheckBlockSize> kCheckBlock = {
    0x5f, 0x99, 0x9d, 0x3f, 0xdc, 0xe7, 0x5c, 0x22, 0x7b, 0x40, 0xde, 0xe9, 0x96, 0x4a, 0x44, 0x51,
    0x19, 0x9d, 0x9b, 0xd0, 0xcf, 0x1c, 0x46, 0x79, 0x64, 0xb0, 0x0f, 0xe2, 0xd6, 0xcf, 0x31, 0x58};
// A file shorter than the check block is compared with zeros in place of its
// missing bytes; a last byte other than zero keeps a truncated header from matching.
static_assert(kCheckBlock.back() != 0);

constexpr int kReadBufferSize = 1024;
constexpr int kRecordSize = 384;
static_assert(kRecordSize % 16 == 0 && kRecordSize % 24 == 0 && kRecordSize % 32 == 0);
// Output is collected into pieces of this size before it reaches the file.
constexpr std::size_t kWriteBufferSize = 64 * 1024;

std::string Error(std::string_view what) {
    return "FileCrypt ERROR: " + std::string(what);
}

std::string CannotOpen(std::string_view name) {
    return Error("Cannot open File " + std::string(name) + "!");
}

// The output file, written through a buffer of its own. Write errors are
// reported: a full disk must not pass for a finished file.
class OutputFile {
public:
    // Creates or truncates the file. ownerOnly: permissions 0600, set on the
    // open descriptor before anything is written.
    OutputFile(std::string_view name, bool ownerOnly) : name_(name) {
        const int fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            throw std::runtime_error(CannotOpen(name_));
        // Only a regular file: a device node such as /dev/null keeps its mode.
        struct stat info {};
        if (ownerOnly && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
            (void)::fchmod(fd, S_IRUSR | S_IWUSR);
        file_.reset(::fdopen(fd, "wb"));
        if (!file_) {
            ::close(fd);
            throw std::runtime_error(CannotOpen(name_));
        }
        std::setvbuf(file_.get(), nullptr, _IOFBF, kWriteBufferSize);
    }

    void Write(const std::uint8_t* data, std::size_t size) {
        if (std::fwrite(data, 1, size, file_.get()) != size)
            throw std::runtime_error(CannotWrite());
    }

    // Flushes and closes; an error here means the file is incomplete.
    void Close() {
        if (std::fclose(file_.release()) != 0)
            throw std::runtime_error(CannotWrite());
    }

private:
    std::string CannotWrite() const { return Error("Cannot write File " + name_ + "!"); }

    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::string name_;
    std::unique_ptr<std::FILE, Closer> file_;
};

// Steps shared by both directions: refuse one file as both ends (by name, and
// by identity, since opening the output would empty the input) and open the input.
std::ifstream OpenInput(std::string_view inName, std::string_view outName) {
    std::error_code error;
    if (inName == outName || std::filesystem::equivalent(inName, outName, error))
        throw std::runtime_error(
            Error("The same File for Input and Output " + std::string(inName) + "!"));
    std::ifstream input(std::string(inName), std::ios::binary);
    if (!input.is_open())
        throw std::runtime_error(CannotOpen(inName));
    return input;
}

void CheckInputRead(const std::ifstream& input, std::string_view inName) {
    if (input.bad())
        throw std::runtime_error(Error("Cannot read File " + std::string(inName) + "!"));
}

}  // namespace

void CRijndael::GetCheckBlock(std::span<std::uint8_t, kCheckBlockSize> area) {
    std::copy(kCheckBlock.begin(), kCheckBlock.end(), area.begin());
}

void CRijndael::EncryptFile(std::string_view inName, std::string_view outName) {
    if (!m_bKeyInit) {
        velmar::ShowMessageBox("Select file for encrypt");
        return;
    }
    std::ifstream input = OpenInput(inName, outName);
    OutputFile output(outName, false);

    std::array<std::uint8_t, kCheckBlockSize> check{};
    GetCheckBlock(check);
    output.Write(check.data(), check.size());

    RestartChain();
    std::array<char, kReadBufferSize> buffer{};
    std::array<std::uint8_t, kRecordSize> record{};
    std::array<std::uint8_t, kRecordSize> encrypted{};
    CDoubleBuff reader(input, buffer, kRecordSize);
    auto recordChars = std::span(reinterpret_cast<char*>(record.data()), record.size());
    while (int n = reader.GetData(recordChars)) {
        if (n < kRecordSize)
            n = PadBuffer(record, n);
        const auto size = static_cast<std::size_t>(n);
        Encrypt(std::span(record).first(size), encrypted);
        output.Write(encrypted.data(), size);
    }
    CheckInputRead(input, inName);
    input.close();
    output.Close();
}

void CRijndael::DecryptFile(std::string_view inName, std::string_view outName) {
    std::ifstream input = OpenInput(inName, outName);
    // The output holds plaintext: it is the owner's alone from the start.
    OutputFile output(outName, true);

    std::array<std::uint8_t, kCheckBlockSize> expected{};
    GetCheckBlock(expected);
    std::array<char, kCheckBlockSize> header{};
    input.read(header.data(), header.size());
    CheckInputRead(input, inName);
    if (!std::equal(expected.begin(), expected.end(),
                    reinterpret_cast<const std::uint8_t*>(header.data())))
        throw std::runtime_error(
            Error("File " + std::string(inName) + " cannot be Correctly Decrypted!"));

    RestartChain();
    std::array<char, kReadBufferSize> buffer{};
    std::array<std::uint8_t, kRecordSize> record{};
    std::array<std::uint8_t, kRecordSize> decrypted{};
    CDoubleBuff reader(input, buffer, kRecordSize);
    auto recordChars = std::span(reinterpret_cast<char*>(record.data()), record.size());
    while (const int n = reader.GetData(recordChars)) {
        const auto size = static_cast<std::size_t>(n);
        Decrypt(std::span(record).first(size), decrypted);
        output.Write(decrypted.data(), size);
    }
    CheckInputRead(input, inName);
    input.close();
    output.Close();
}
