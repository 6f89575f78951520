// kivo --play-sound N and kivo --type-keys N: a check of the sound and key set-up on the settings
// file kivo would use, without a script: the sound output starts as at Initialise, sound N plays
// to its end (a looping sound for ten seconds), or key sequence N is typed into the WINDOW
// window. What happens is printed; the exit status is 0 when the sound played or the keys were
// typed, 1 when the settings or the set-up prevent it, 2 for a wrong option.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kivo {

struct OutputCheck {
    enum class Kind { PlaySound, TypeKeys };
    Kind kind = Kind::PlaySound;
    int number = 0;
    std::string error;  // the option was given without a usable number
};

// Takes "--play-sound N" or "--type-keys N" at argv[i] (moving i past N); false when argv[i] is
// neither option.
bool takeOutputCheckOption(int argc, char** argv, int& i, std::optional<OutputCheck>& check);

// Runs the check on the settings file that these arguments name (as the runtime finds it).
int runOutputCheck(const OutputCheck& check, const std::vector<std::string>& settingsArguments);

}  // namespace kivo
