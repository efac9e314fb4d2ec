#include <cstdio>

int main() {
    std::puts("Ravolin: the engine is built; the window is not built yet.");
    return 0;
}
