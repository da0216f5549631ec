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
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "crypto/double_buff.h"
#include "crypto/rijndael.h"
#include "platform/message_box.h"
#include "platform/private_file.h"
#include "platform/unique_fd.h"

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
// Both files move through buffers of this size on their way to and from the disk.
constexpr std::size_t kStreamBufferSize = 64 * 1024;

std::string Error(std::string_view what) {
    return "FileCrypt ERROR: " + std::string(what);
}

std::string CannotOpen(std::string_view name) {
    return Error("Cannot open File " + std::string(name) + "!");
}

// The output file, written through a buffer of its own that records are
// transformed straight into. Write errors are reported: a full disk must not
// pass for a finished file.
class OutputFile {
public:
    // Creates or truncates the file. ownerOnly (plaintext): a new file of mode
    // 0600, never opened through a link, whatever stood at the name before.
    OutputFile(std::string_view name, bool ownerOnly) : name_(name) {
        fd_ = velmar::UniqueFd(
            ownerOnly ? velmar::CreatePrivateFile(name_)
                      : ::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (fd_.get() < 0)
            throw std::runtime_error(CannotOpen(name_));
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Leaving early (an error): what was produced so far still reaches the file.
    ~OutputFile() {
        if (fd_.get() >= 0)
            (void)Flush();
    }

    // Room for the next size bytes (at most the buffer size); Commit makes
    // them part of the file.
    std::span<std::uint8_t> Space(std::size_t size) {
        if (used_ + size > buffer_.size() && !Flush())
            throw std::runtime_error(CannotWrite());
        return std::span(buffer_).subspan(used_, size);
    }
    void Commit(std::size_t size) { used_ += size; }

    void Write(std::span<const std::uint8_t> data) {
        std::copy(data.begin(), data.end(), Space(data.size()).begin());
        Commit(data.size());
    }

    // Writes what is left and closes; an error here means the file is incomplete.
    void Close() {
        const bool flushed = Flush();
        const bool closed = fd_.Close() == 0;
        if (!flushed || !closed)
            throw std::runtime_error(CannotWrite());
    }

private:
    std::string CannotWrite() const { return Error("Cannot write File " + name_ + "!"); }

    bool Flush() {
        std::size_t done = 0;
        while (done < used_) {
            const ssize_t n = ::write(fd_.get(), buffer_.data() + done, used_ - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        used_ = 0;
        return true;
    }

    std::string name_;
    velmar::UniqueFd fd_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kStreamBufferSize);
    std::size_t used_ = 0;
};

// The input file with a read buffer of its own, larger than the stream's
// default, so that a large file takes few system calls.
struct InputFile {
    std::vector<char> buffer = std::vector<char>(kStreamBufferSize);
    std::ifstream stream;
};

// Steps shared by both directions: refuse one file as both ends (by name, and
// by identity, since opening the output would empty the input) and open the input.
void OpenInput(InputFile& input, std::string_view inName, std::string_view outName) {
    std::error_code error;
    if (inName == outName || std::filesystem::equivalent(inName, outName, error))
        throw std::runtime_error(
            Error("The same File for Input and Output " + std::string(inName) + "!"));
    input.stream.rdbuf()->pubsetbuf(input.buffer.data(),
                                    static_cast<std::streamsize>(input.buffer.size()));
    input.stream.open(std::string(inName), std::ios::binary);
    if (!input.stream.is_open())
        throw std::runtime_error(CannotOpen(inName));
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
    InputFile file;
    OpenInput(file, inName, outName);
    std::ifstream& input = file.stream;
    OutputFile output(outName, false);

    std::array<std::uint8_t, kCheckBlockSize> check{};
    GetCheckBlock(check);
    output.Write(check);

    RestartChain();
    std::array<char, kReadBufferSize> buffer{};
    std::array<std::uint8_t, kRecordSize> record{};
    CDoubleBuff reader(input, buffer, kRecordSize);
    auto recordChars = std::span(reinterpret_cast<char*>(record.data()), record.size());
    while (int n = reader.GetData(recordChars)) {
        if (n < kRecordSize)
            n = PadBuffer(record, n);
        const auto size = static_cast<std::size_t>(n);
        Encrypt(std::span(record).first(size), output.Space(size));
        output.Commit(size);
    }
    CheckInputRead(input, inName);
    input.close();
    output.Close();
}

void CRijndael::DecryptFile(std::string_view inName, std::string_view outName) {
    InputFile file;
    OpenInput(file, inName, outName);
    std::ifstream& input = file.stream;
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
    CDoubleBuff reader(input, buffer, kRecordSize);
    auto recordChars = std::span(reinterpret_cast<char*>(record.data()), record.size());
    while (const int n = reader.GetData(recordChars)) {
        const auto size = static_cast<std::size_t>(n);
        Decrypt(std::span(record).first(size), output.Space(size));
        output.Commit(size);
    }
    CheckInputRead(input, inName);
    input.close();
    output.Close();
}
