#pragma once

// The benchmark build's sink for TraceStep (win/step_trace.h): stamps kept in
// memory from StartStepTrace on, written by WriteStepTrace beside the
// executable as "<module>.trace", one "<counter ticks> <step>" line each.
void StartStepTrace();
void WriteStepTrace();
