#pragma once
// Several Qt Test classes share one executable per folder. Each .cpp registers its class with
// QW_TEST_CLASS; TestMain.cpp runs them all and returns the number of failed classes.

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

namespace testsupport {

using TestFactory = std::function<std::unique_ptr<QObject>()>;

struct TestRegistration {
    TestRegistration(const char* name, TestFactory factory);
};

} // namespace testsupport

#define QW_TEST_CLASS(Class)                                                              \
    static const testsupport::TestRegistration qwTestRegistration_##Class(                \
        #Class, [] { return std::unique_ptr<QObject>(new Class); });
