#pragma once
// Keeps the database an update programs the one the update log, the About box
// and --version name. The database is judged at start; when the file is
// replaced while the program runs (a package upgrade under an open window), the
// next update judges the new file before it decrypts it and names that one, and
// decrypts again when the file changed while it was read.
#include <sys/stat.h>
#include <string>

namespace velmar {

class DatabaseInUse {
public:
    // `path`: the database file; stamped now, as the one judged at start.
    explicit DatabaseInUse(std::string path);

    // Before the decryption: when the file is not the one judged last, judges
    // it (baseDir: the program folder with the key's configuration) and makes
    // its summary the one in use. Answers what the user reads when it cannot
    // be used, else the empty text.
    std::string JudgeIfReplaced(const std::string& baseDir);
    // After the decryption: whether the file is still the one judged.
    bool Unchanged() const;

private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec modified{};
        bool operator==(const Stamp& other) const;
    };
    static Stamp StampOf(const std::string& path);

    std::string path_;
    Stamp judged_;
};

}  // namespace velmar
