#pragma once

#include <filesystem>
#include <vector>

namespace ravolin::test {

struct Recording {
    int rateHz = 0;
    std::vector<float> samples; // mono, channels averaged
};

// Reads a 16-bit PCM WAV file. A recorder that was stopped may leave the data size unset;
// then the data runs to the end of the file.
Recording readWav(const std::filesystem::path& path);
// Writes mono samples as a 16-bit PCM WAV file.
void writeWav(const std::filesystem::path& path, const std::vector<float>& samples, int rateHz);

} // namespace ravolin::test
