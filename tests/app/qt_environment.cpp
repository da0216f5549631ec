#include "qt_environment.h"

// Registered before main runs; GoogleTest owns and deletes it.
static ::testing::Environment* const g_qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new velmar::test::QtEnvironment);
