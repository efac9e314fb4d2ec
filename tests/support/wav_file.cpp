/*
 * Reads 16-bit WAV files into mono float samples and writes mono 16-bit ones. readWav() loads the
 * whole file and walks its chunks, taking the format from "fmt " and returning at the first "data"
 * chunk, so the format has to come before the samples. A file it cannot use gives a recording
 * without samples rather than an error.
 */
#include "tests/support/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace ravolin::test {
namespace {

std::uint32_t le32(const unsigned char* p) {
    // The top byte is widened first, as shifting it as an int could reach the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

Recording readWav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    Recording recording;
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return recording;
    }
    int channels = 1;
    int bits = 16;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + at;
        const std::uint32_t size = le32(chunk + 4);
        // The last field read, the bit depth, ends 24 bytes past the chunk's start.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && at + 24 <= bytes.size()) {
            channels = le16(chunk + 10);
            recording.rateHz = static_cast<int>(le32(chunk + 12));
            bits = le16(chunk + 22);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            std::size_t end = at + 8 + size;
            // A size of zero, all ones or past the end of the file is not taken at its word: the
            // samples then run to the end of the file.
            if (size == 0 || size == 0xFFFFFFFFu || end > bytes.size()) {
                end = bytes.size();
            }
            if (bits != 16 || channels < 1) {
                return recording;
            }
            const std::size_t frameBytes = 2 * static_cast<std::size_t>(channels);
            // An incomplete frame at the end is dropped.
            for (std::size_t i = at + 8; i + frameBytes <= end; i += frameBytes) {
                float sum = 0;
                for (int c = 0; c < channels; ++c) {
                    // The cast restores the sign: bytes 00 80 become -32768, or -1.0. The channels
                    // are averaged, so 0.5 and 0 give 0.25.
                    sum += static_cast<float>(static_cast<std::int16_t>(le16(&bytes[i + 2 * c]))) /
                           32768.0f;
                }
                recording.samples.push_back(sum / static_cast<float>(channels));
            }
            return recording;
        }
        // Chunks are padded to an even length: one of size 5 moves `at` by 14.
        at += 8 + size + (size & 1);
    }
    return recording;
}

void writeWav(const std::filesystem::path& path, const std::vector<float>& samples, int rateHz) {
    std::ofstream out(path, std::ios::binary);
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // Counts what follows this field: 100 samples make 200 data bytes and 236 here.
    put(36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4);
    put(1, 2); // PCM
    put(1, 2); // mono
    put(static_cast<std::uint32_t>(rateHz), 4);
    put(static_cast<std::uint32_t>(rateHz) * 2, 4);
    put(2, 2);
    put(16, 2);
    out.write("data", 4);
    put(dataBytes, 4);
    for (const float s : samples) {
        // Clamping first keeps the rounded value within 16 bits. Reading divides by 32768, so 1.0
        // comes back as 32767/32768.
        const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767));
        put(static_cast<std::uint16_t>(v), 2);
    }
}

} // namespace ravolin::test
