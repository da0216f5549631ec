#include "qt_environment.h"

// Registered before main runs; GoogleTest owns and deletes it.
static ::testing::Environment* const g_qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new velmar::test::QtEnvironment);

#if defined(__SANITIZE_THREAD__)
// Qt's own thread pool (image conversion while painting) synchronises through
// Qt's futex-based mutexes, which ThreadSanitizer does not see inside the
// uninstrumented Qt libraries; it then reports the pool's memory reuse and
// clean-up as races. Accesses that Qt's libraries make themselves are left
// out; our own code stays fully checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n";
}
#endif
