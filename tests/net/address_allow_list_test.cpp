#include "net/address_allow_list.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(AddressAllowList, EmptyAllowsEveryHost) {
    const auto list = AddressAllowList::parse("");
    EXPECT_TRUE(list.allowsEveryHost());
    EXPECT_TRUE(list.allows(QHostAddress("10.1.2.3")));
}

TEST(AddressAllowList, AddressesAndNetworksTable) {
    // The settings reader removes blanks and upper-cases; both forms are accepted.
    const auto list = AddressAllowList::parse("127.0.0.1, 192.168.1.0/24,FE80::/10");
    struct Case {
        const char* peer;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"::ffff:127.0.0.1", true},  // an IPv4 client seen through a
                                     // dual-stack socket
        {"127.0.0.2", false},
        {"192.168.1.77", true},
        {"::ffff:192.168.1.200", true},
        {"192.168.2.1", false},
        {"fe80::1", true},
        {"::1", false},
        {"10.0.0.1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list.allows(QHostAddress(c.peer)), c.allowed) << c.peer;
    }
}

TEST(AddressAllowList, OnlyDottedQuadsIpv6AndCidrAreEntries) {
    struct Case {
        const char* entry;
        bool valid;
    };
    const Case cases[] = {
        {"127.0.0.1", true},     {"10.0.0.0/8", true},          {"0.0.0.0/0", true},
        {"::1", true},           {"fe80::/10", true},           {"::ffff:10.0.0.1", true},
        {"127.1", false},        {"2130706434", false},         {"0x7f.0.0.1", false},
        {"127.0.0.01", false},   {"127.0.0.256", false},        {"127.0.0.1.", false},
        {"10.0.0.0/33", false},  {"10.0.0.0/255.0.0.0", false}, {"10.0.0.0/", false},
        {"::ffff:127.1", false}, {"fe80::/129", false},         {"localhost", false},
        {"\x1b[2J", false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> errors;
        AddressAllowList::parse(c.entry, &errors);
        EXPECT_EQ(errors.empty(), c.valid) << c.entry;
    }
}

TEST(AddressAllowList, Ipv6EntriesMatchIpv6ClientsAndMappedEntriesMatchIpv4Clients) {
    const auto anyV6 = AddressAllowList::parse("::/0");
    EXPECT_TRUE(anyV6.allows(QHostAddress("2001:db8::1")));
    EXPECT_FALSE(anyV6.allows(QHostAddress("127.0.0.1")));
    EXPECT_FALSE(anyV6.allows(QHostAddress("::ffff:127.0.0.1")));

    const auto mapped = AddressAllowList::parse("::ffff:10.0.0.0/104");
    EXPECT_TRUE(mapped.allows(QHostAddress("10.1.2.3")));
    EXPECT_TRUE(mapped.allows(QHostAddress("::ffff:10.1.2.3")));
    EXPECT_FALSE(mapped.allows(QHostAddress("11.1.2.3")));

    // "::1" is the IPv6 loopback, not a way of writing 127.0.0.1.
    const auto loopback6 = AddressAllowList::parse("::1");
    EXPECT_FALSE(loopback6.allows(QHostAddress("127.0.0.1")));
    EXPECT_TRUE(loopback6.allows(QHostAddress("::1")));
}

TEST(AddressAllowList, BadEntriesAreReportedAndAListOfOnlyBadEntriesAllowsNoHost) {
    std::vector<std::string> errors;
    const auto some = AddressAllowList::parse("127.0.0.1,bogus,10.0.0.0/99", &errors);
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_TRUE(some.allows(QHostAddress("127.0.0.1")));

    errors.clear();
    const auto none = AddressAllowList::parse("localhost", &errors);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_FALSE(none.allowsEveryHost());
    EXPECT_FALSE(none.allows(QHostAddress("127.0.0.1")));
}

}  // namespace
}  // namespace kivo
