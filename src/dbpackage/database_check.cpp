/*
 * Reads a camera database and its manifest from disk and gathers the outcome in one verdict, whose
 * problem text stays empty when nothing refuses the file. A single buffer carries the data through
 * the steps: the stored bytes are compared with the manifest, then decrypted in place if they open
 * with the check block, then normalised and judged as a camera list. The order matters, because
 * the manifest comparison needs the bytes as they lie on disk and the later steps overwrite them.
 * An early refusal leaves the fields of the later steps at their defaults.
 */
#include "dbpackage/database_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

#include "crypto/rijndael.h"
#include "dbpackage/database_manifest.h"
#include "platform/private_file.h"
#include "platform/unique_fd.h"

namespace velmar {
namespace {

// The database's cipher: a 32-byte key and block, ECB, zero padding.
constexpr int kKeyLength = 32;
constexpr int kBlockSize = 32;

// The whole regular file, opened without waiting; errno on failure.
int ReadWholeFile(const std::string& path, std::string& bytes) {
    const UniqueFd file(OpenRegularFile(path));
    const int fd = file.get();
    // The errno value is copied into the result before the descriptor's destructor runs, so
    // closing cannot change the reported error.
    if (fd < 0)
        return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    // The size taken here is also the upper limit: bytes appended to the file during the read are
    // not picked up.
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;  // it shrank meanwhile: judge what is there
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return 0;
}

// Whether bytes begin as an encrypted file does; a file shorter than the
// check block that begins so is an encrypted file cut short.
bool StartsLikeEncrypted(const std::string& bytes, CRijndael& cipher) {
    std::array<std::uint8_t, kCheckBlockSize> check{};
    cipher.GetCheckBlock(check);
    // A file of 10 bytes is compared on 10 bytes only, so a truncated one is still recognised; an
    // empty file compares nothing and counts as not encrypted.
    const std::size_t compared = std::min(bytes.size(), check.size());
    return compared > 0 && std::equal(check.begin(), check.begin() + compared,
                                      reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

// Programs folders made by earlier builds hold a sample under this heading.
constexpr std::string_view kEarlierSampleHeading =
    "ID,LONGITUDE,LATITUDE,TYPE,SPEED,ATTRIBUTE,DIRECTION,NOTE";

constexpr std::string_view kDamaged = "the database file is incomplete or damaged: ";

// The manifest beside `path`: false with nothing in `problem` when there is
// none, false with the reason when it cannot be used.
bool ReadManifest(const std::string& path, DatabaseManifest& manifest, std::string& problem) {
    const std::string file = ManifestPath(path);
    std::string text;
    if (const int error = ReadWholeFile(file, text); error != 0) {
        // Only a missing manifest passes without a reason; a permission or read error must not
        // make the database look like one that never had a manifest.
        if (error != ENOENT)
            problem = "its manifest cannot be read: " + FileProblem(file, error);
        return false;
    }
    ManifestParse parse = ParseManifest(text);
    if (!parse.manifest) {
        problem = std::string(kDamaged) + "its manifest " + file + " is damaged: " + parse.error;
        return false;
    }
    manifest = std::move(*parse.manifest);
    return true;
}

}  // namespace

// An encrypted file is accepted for either form, while a plain one is refused when the form is
// Encrypted. The key is needed only once the file proves to be encrypted.
DatabaseVerdict CheckDatabaseFile(const std::string& path, const std::string& key,
                                  DatabaseForm form) {
    DatabaseVerdict verdict;
    verdict.file = path;
    std::string bytes;
    if (const int error = ReadWholeFile(path, bytes); error != 0) {
        verdict.problem = "it cannot be read: " + FileProblem(path, error);
        return verdict;
    }
    verdict.bytes = bytes.size();
    DatabaseManifest manifest;
    verdict.proven = ReadManifest(path, manifest, verdict.problem);
    // A false result alone is ambiguous, so the problem text decides: empty means no manifest, and
    // the check goes on unproven.
    if (!verdict.problem.empty())
        return verdict;
    if (verdict.proven) {
        const std::string mismatch = ManifestMismatch(
            manifest, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (!mismatch.empty()) {
            verdict.proven = false;
            verdict.problem = std::string(kDamaged) + mismatch;
            return verdict;
        }
        verdict.date = manifest.date;
    }
    // The check block is taken from this object before a key is set; the same object is keyed
    // further down for decryption.
    CRijndael cipher;
    const std::array<std::uint8_t, CRijndael::kMaxBlockSize> chain{};
    verdict.encrypted = StartsLikeEncrypted(bytes, cipher);
    if (verdict.encrypted && bytes.size() < kCheckBlockSize) {
        verdict.problem = "it is incomplete: " + std::to_string(bytes.size()) +
                          " bytes, shorter than the check block that opens it";
        return verdict;
    }
    if (verdict.encrypted) {
        const std::size_t cipherBytes = bytes.size() - kCheckBlockSize;
        // With 32-byte blocks, 70 bytes behind the check block leave 6 over and are refused before
        // decryption.
        if (cipherBytes % kBlockSize != 0) {
            verdict.problem = "it is incomplete or damaged: its " + std::to_string(bytes.size()) +
                              " bytes are no whole number of cipher blocks";
            return verdict;
        }
        if (cipherBytes == 0) {
            verdict.problem =
                "it holds no camera list: nothing follows the check block that "
                "opens it";
            return verdict;
        }
        if (key.empty()) {
            verdict.problem = "there is no database key to decrypt it";
            return verdict;
        }
        cipher.SetKey(key, chain, kKeyLength, kBlockSize, CRijndael::ECB, CRijndael::ZEROES);
        auto text = std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())
                        .subspan(kCheckBlockSize);
        cipher.Decrypt(text, text);
        // The check block goes only after decryption, since the span points into this buffer. From
        // here on positions count from the start of the list, while verdict.bytes keeps the size
        // of the file.
        bytes.erase(0, kCheckBlockSize);
    } else if (form == DatabaseForm::Encrypted) {
        verdict.problem = bytes.empty() ? "it is empty"
                                        : "it is no encrypted camera database (it does not "
                                          "start with the check block)";
        return verdict;
    }
    verdict.lines = CheckCameraListText(bytes);
    // Taken after the list check, which has turned lone CRs into line feeds in this buffer;
    // without a line feed the whole text counts as the heading.
    const std::string_view heading = std::string_view(bytes).substr(0, bytes.find('\n'));
    verdict.sample = heading.find(kSampleListMark) != std::string_view::npos ||
                     (!verdict.proven && heading == kEarlierSampleHeading);
    // A fault in the list outranks a wrong count. A malformed last line is not among the records,
    // so 120 cameras and a trailer match a manifest that says 120.
    if (!verdict.lines.error.empty())
        verdict.problem = verdict.lines.error;
    else if (verdict.proven && verdict.lines.records != manifest.cameras)
        verdict.problem = std::string(kDamaged) + "its list holds " +
                          std::to_string(verdict.lines.records) + " cameras, its manifest says " +
                          std::to_string(manifest.cameras);
    return verdict;
}

}  // namespace velmar
