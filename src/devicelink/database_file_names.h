#pragma once
// Names of the files and folders that an update passes the database through.
#include <string_view>

namespace velmar {

// The program folder's database: stem + kEncryptedSuffix is the shipped encrypted
// file; stem + ".bin" and stem + ".dfu" are the package and its DfuSe file.
inline constexpr std::string_view kDatabaseStem = "Velmar210DB";
inline constexpr std::string_view kEncryptedSuffix = "_E.txt";
// The decrypted database inside the working folder: stem + ".bin".
inline constexpr std::string_view kDecryptedStem = "diofoc1hkn7gqx63p4";

}  // namespace velmar
