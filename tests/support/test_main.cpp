// Entry point of every test program: a Qt application on the offscreen
// platform and the process clock switched to virtual time, so that no test
// waits for a real time-out. The user texts are the Japanese ones unless
// LUMATRA_TEST_LANGUAGE says "en" (the English run of the window tests).
#include "platform/Clock.h"
#include "resources/Language.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("LUMATRA_PLATFORM")) {
        qputenv("LUMATRA_PLATFORM", "sim");
    }
    QApplication app(argc, argv);
    res::SetLanguage(qEnvironmentVariable("LUMATRA_TEST_LANGUAGE") == QLatin1String("en") ? res::Language::English
                                                                                           : res::Language::Japanese);
    plat::CTimerService::Instance().SetVirtual(qEnvironmentVariableIsEmpty("LUMATRA_TEST_REAL_CLOCK"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
