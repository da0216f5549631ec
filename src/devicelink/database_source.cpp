/*
 * Holds the database path and summary for the whole process, both behind one mutex; the getters
 * return copies, so no caller reads a string while it is being replaced.
 */
#include "devicelink/database_source.h"

#include <mutex>

#include "devicelink/database_file_names.h"

namespace velmar {
namespace {

std::mutex g_mutex;
std::string g_path;
std::string g_summary;

}  // namespace

void SetDatabaseFile(std::string path) {
    std::lock_guard lock(g_mutex);
    g_path = std::move(path);
}

bool DatabaseFileGiven() {
    std::lock_guard lock(g_mutex);
    return !g_path.empty();
}

std::string DatabaseFile(std::string_view baseDir) {
    {
        std::lock_guard lock(g_mutex);
        if (!g_path.empty())
            return g_path;
    }
    // Joined without adding a separator: "app/" gives "app/Velmar210DB_E.txt".
    return std::string(baseDir) + std::string(kDatabaseStem) + std::string(kEncryptedSuffix);
}

void SetDatabaseSummary(std::string summary) {
    std::lock_guard lock(g_mutex);
    g_summary = std::move(summary);
}

std::string DatabaseSummaryText() {
    std::lock_guard lock(g_mutex);
    return g_summary;
}

}  // namespace velmar
