// The main of every test executable. It gives the process the test environment (unless the
// caller set a variable already): no display, OpenAL's null device, a private home for
// settings, caches and runtime files, and the source and resource folders; then it keeps a Qt
// application object alive for the whole run, so timers, socket notifiers and queued calls work
// on the test's (main) thread. Built with THWACKO_TEST_WIDGETS it keeps a widget application
// instead, for tests that open windows or dialogs, in the Fusion style, so that pictures and
// sizes do not depend on the desktop's theme.
#ifdef THWACKO_TEST_WIDGETS
#include <QApplication>
#include <QStyleFactory>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("ALSOFT_DRIVERS", "null", 0);
    ::setenv("XDG_CONFIG_HOME", THWACKO_TEST_HOME "/config", 0);
    ::setenv("XDG_CACHE_HOME", THWACKO_TEST_HOME "/cache", 0);
    // Without one, Qt makes a runtime folder of its own in the temporary folder and leaves it there.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime == nullptr || *runtime == '\0') {
        namespace fs = std::filesystem;
        const fs::path folder = THWACKO_TEST_HOME "/runtime";
        std::error_code error;
        fs::create_directories(folder, error);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    ::setenv("THWACKO_SOURCE_DIR", THWACKO_SOURCE_DIR, 0);
    ::setenv("THWACKO_RESOURCE_DIR", THWACKO_RESOURCE_DIR, 0);

    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
#ifdef THWACKO_TEST_WIDGETS
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
#endif
    return RUN_ALL_TESTS();
}
