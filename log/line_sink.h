#pragma once

#include <array>
#include <functional>
#include <span>
#include <utility>

#include "log/format.h"

// Where a part of the program says its lines, in its order among the work:
// the launcher's debug log (DebugLog(), log/log_win.h) or what a tool prints
// (TextSink). The deployment, the stager and the steps they share say every
// line through the sink their caller gives them, so that each line goes
// where its caller writes.
class LineSink {
 public:
  LineSink() = default;
  LineSink(const LineSink&) = delete;
  LineSink& operator=(const LineSink&) = delete;

  template <class... Args>
  void Info(WideStringView format, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    Line(LogLevel::kInfo, format, list);
  }
  template <class... Args>
  void Error(WideStringView format, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    Line(LogLevel::kError, format, list);
  }

  // One line: `format` (FormatText's) with `args`.
  virtual void Line(LogLevel level, WideStringView format, std::span<const FormatArg> args) = 0;
  // Lines said back to back with nothing between them (SinkBurst) may be
  // written as one burst.
  virtual void Burst(bool /*begin*/) {}

 protected:
  ~LineSink() = default;
};

// For its scope, the lines said to `sink` come back to back.
class SinkBurst {
 public:
  explicit SinkBurst(LineSink& sink) : sink_(sink) { sink_.Burst(true); }
  ~SinkBurst() { sink_.Burst(false); }
  SinkBurst(const SinkBurst&) = delete;
  SinkBurst& operator=(const SinkBurst&) = delete;

 private:
  LineSink& sink_;
};

// Hands each line's whole text (no level prefix, no line end) to a function.
class TextSink final : public LineSink {
 public:
  explicit TextSink(std::function<void(const WideString&)> take) : take_(std::move(take)) {}
  void Line(LogLevel /*level*/, WideStringView format, std::span<const FormatArg> args) override {
    take_(FormatWholeText(format, args));
  }

 private:
  std::function<void(const WideString&)> take_;
};
