// A hosted kernel alone, its assertions recorded for the test to look at.
#pragma once

#include <platform/kernel.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The virtual clock moves only through waits, delays and scheduled timers, which the
        // tests' exact nowNs differences rely on.
        k = std::make_unique<platform::Kernel>(platform::ClockMode::Virtual);
        // Assertions are collected instead of aborting, so asserted() can look for them by
        // fragment.
        k->setAssertionHandler([this](const std::string& s) { failures.push_back(s); });
    }
    void TearDown() override
    {
        // Queued work finishes before the kernel it runs on is destroyed.
        k->waitIdle();
        k.reset();
    }
    bool asserted(const std::string& fragment)
    {
        for (auto& f : failures)
            if (f.find(fragment) != std::string::npos) return true;
        return false;
    }
    std::unique_ptr<platform::Kernel> k;
    std::vector<std::string> failures;
};
