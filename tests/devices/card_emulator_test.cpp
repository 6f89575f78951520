// The card emulator through its dlopen library: the driver starts it, strobes its display bus
// and reads its input groups on the tick.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "device_test_support.h"
#include "devices/card_emulator_library.h"

namespace kivo::devices {
namespace {

class EmulatorServices : public testing::CapturedServices {
public:
    CardEmulator* emulator() override { return library; }
    CardEmulator* library = nullptr;
};

TEST(CardEmulator, DriverUsesTheLibrary) {
    std::string error;
    auto lib = CardEmulatorLibrary::open(KIVO_TEST_EMULATOR_PLUGIN, error);
    ASSERT_NE(lib, nullptr) << error;
    void* self = dlopen(KIVO_TEST_EMULATOR_PLUGIN, RTLD_NOW);
    auto calls = reinterpret_cast<const char* (*)()>(dlsym(self, "emulator_plugin_calls"));
    auto clear = reinterpret_cast<void (*)()>(dlsym(self, "emulator_plugin_clear"));
    ASSERT_NE(calls, nullptr);
    clear();

    EmulatorServices services;
    services.library = lib.get();
    c_device record;
    record.deviceType = 0;
    record.modules = 1;
    record.idx = 0;
    record.caps = capabilitiesFor(*cardKindByType(0), 1);
    c_exp card(record, services);
    // Started, then every digit blanked through the display bus: strobe high, low, high.
    const std::string started = calls();
    EXPECT_EQ(started.rfind("A;S1;S0;S1;D0,10;", 0), 0u) << started;
    EXPECT_NE(started.find("D63,10;"), std::string::npos);

    clear();
    card.setDigit(5, 7);
    EXPECT_EQ(std::string(calls()), "S1;S0;S1;D5,7;");

    card.deviceTick();
    EXPECT_TRUE(card.inputsChanged());
    for (int input = 9; input < 18; ++input)
        EXPECT_EQ(card.inputState(input), 1) << input;
    EXPECT_EQ(card.inputState(0), 0);
    dlclose(self);
}

TEST(CardEmulator, MissingLibraryOrEntryPointIsAnError) {
    std::string error;
    EXPECT_EQ(CardEmulatorLibrary::open("/nonexistent/libkivodll.so", error), nullptr);
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace kivo::devices
