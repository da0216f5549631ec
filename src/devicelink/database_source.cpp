#include "devicelink/database_source.h"

#include <mutex>

#include "devicelink/database_file_names.h"

namespace velmar {
namespace {

std::mutex g_mutex;
std::string g_path;

}  // namespace

void SetDatabaseFile(std::string path) {
    std::lock_guard lock(g_mutex);
    g_path = std::move(path);
}

std::string DatabaseFile(std::string_view baseDir) {
    {
        std::lock_guard lock(g_mutex);
        if (!g_path.empty())
            return g_path;
    }
    return std::string(baseDir) + std::string(kDatabaseStem) + std::string(kEncryptedSuffix);
}

}  // namespace velmar
