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

// The small transfer files of the working folder: stem + ".bin" the data,
// stem + ".dfu" its DfuSe file. The identity read reads the identity block
// and the date block; the programming clears the date block first and writes
// the new date last; Verify.dfu reads the package back.
inline constexpr std::string_view kIdentityStem = "connectTest";
inline constexpr std::string_view kIdentityDateStem = "connectDate";
inline constexpr std::string_view kDateStem = "Date";
inline constexpr std::string_view kDateClearStem = "DateClear";
inline constexpr std::string_view kVerifyFile = "Verify.dfu";

}  // namespace velmar
