#pragma once
// The decryption step of an update: the shipped encrypted database becomes the
// decrypted camera list in the working folder.
#include <string>

namespace velmar {

// Decrypts inPath into outPath with the database key (its characters are the key
// bytes). Throws std::runtime_error saying what failed.
void DecryptDatabase(const std::string& key, const std::string& inPath, const std::string& outPath);

}  // namespace velmar
