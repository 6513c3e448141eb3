#pragma once

namespace ostrel {

// Some library code the GUI thread runs (Qt's painting among it) leaves the upper halves
// of the AVX registers in use without clearing them. On a processor that then makes every
// plain SSE instruction wait on those halves, our arithmetic, which is SSE2, ran up to four
// times slower after it (a plot frame a third slower as a whole). This clears that state;
// it does nothing where AVX is absent. Call it before long stretches of our own arithmetic.
void clearUpperVectorState();

} // namespace ostrel
