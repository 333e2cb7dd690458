// The palette that colours the cloud by escape iteration. Data alone: the
// engine's programs without a display have it too.
#pragma once

#include <cstdint>

// 256 colours of red, green and blue bytes; full intensity is 252.
extern uint8_t cMap[256 * 3];

void setacolor(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
// Fill the whole palette; run once at start-up.
void setallcolors();
