#pragma once

// Marks the end of one step of a start, for the launcher's benchmark build
// (launcher_trace), which keeps each mark's performance-counter stamp in
// memory and writes them all out once it is done. Every other build installs
// no sink: a mark is then one test of a null pointer and shows nowhere.
using StepSink = void (*)(const char* step);

inline StepSink g_stepSink = nullptr;

inline void TraceStep(const char* step) {
  if (g_stepSink != nullptr) g_stepSink(step);
}
