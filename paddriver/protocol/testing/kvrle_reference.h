#pragma once
// The run-length coder written step by step as its algorithm reads, without
// any shortcut (the cost of a stretch walks its runs, so long run stretches
// take quadratic time). The tests and benchmarks hold kvrle_encode to it.
#include <cstdint>
#include <vector>

bool referenceRleEncode(std::vector<uint8_t>& output, const uint8_t* data, int bitsPerRow, int rows);
