// The sound tests' main: the process set-up the program does once in its own main.

#include "sound/process_setup.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ravolin::sound::prepareProcess();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
