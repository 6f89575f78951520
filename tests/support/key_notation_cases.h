// The key sequences a cockpit builder meets first, with the keys they press and release ("+X"
// press, "-X" release, X the key symbol's name): the same table for the logic on a recording
// keyboard and for a real X server.
#pragma once

namespace kivo::test {

struct KeyNotationCase {
    const char* notation;
    const char* keys;
};

inline constexpr KeyNotationCase kKeyNotationEdgeCases[] = {
    {"\\1A\\2", "+Shift_L +A -A -Shift_L"},  // one SHIFT+A, no second SHIFT
    {"<A<B", "+a -a +b -b"},
    {"AB", "+Shift_L +A -A -Shift_L +Shift_L +B -B -Shift_L"},
    {"\\E/G\\C", "+F1 -F1 +space -space +Return -Return"},
    {"\\3<A\\4\\5<B\\6", "+Control_L +a -a -Control_L +Alt_L +b -b -Alt_L"},
    {"\\A\\B\\D", "+BackSpace -BackSpace +Tab -Tab +Escape -Escape"},
    {"\\Q\\R\\S\\T\\U\\V\\W\\X\\Y\\Z",
     "+Home -Home +End -End +Up -Up +Down -Down +Left -Left +Right -Right +Prior -Prior "
     "+Next -Next +Insert -Insert +Delete -Delete"},
    {"\\F\\P", "+F2 -F2 +F12 -F12"},
    {"/0/5/9", "+KP_0 -KP_0 +KP_5 -KP_5 +KP_9 -KP_9"},
    {"/A/B/C/D/E/F",
     "+KP_Multiply -KP_Multiply +KP_Add -KP_Add +KP_Separator -KP_Separator "
     "+KP_Subtract -KP_Subtract +KP_Decimal -KP_Decimal +KP_Divide -KP_Divide"},
};

}  // namespace kivo::test
