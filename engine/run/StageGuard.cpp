#include "engine/run/StageGuard.h"

#include <exception>
#include <new>

namespace kdc {
namespace {

// What went wrong, in words; the text of a library's exception is narrow and not always ASCII.
std::wstring WhatFailed(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return L"out of memory";
  } catch (const std::exception& e) {
    std::wstring words;
    for (const char* c = e.what(); *c; ++c) words += (*c > 0 && *c < 0x7F) ? static_cast<wchar_t>(*c) : L'?';
    return words.empty() ? L"unknown" : words;
  } catch (...) {
    return L"unknown";
  }
}

void AddUndone(RunState& run, const std::wstring& words) {
  run.LeftUndone += (run.LeftUndone.empty() ? L"" : L", ") + words;
}

// Said and counted; nothing here may throw again, so the line is given up when even it cannot be
// made (memory may be short still).
void SayFailed(CleanupContext& ctx, const wchar_t* doing, std::exception_ptr failure) {
  ++ctx.run.ErrorCount;
  ctx.run.Stop.Request(StopReason::Error);
  try {
    ctx.status.PostStatusLine(std::wstring(doing) + L" failed: an unexpected error (" + WhatFailed(failure) + L").");
  } catch (...) {
  }
}

// Runs body, and the test hook before it; false when an exception left them.
bool Guarded(CleanupContext& ctx, const wchar_t* doing, const std::function<void()>& body) {
  try {
    if (ctx.run.BeforeStage) ctx.run.BeforeStage(doing);
    body();
    return true;
  } catch (...) {
    SayFailed(ctx, doing, std::current_exception());
    return false;
  }
}

}  // namespace

bool RunWorkStage(CleanupContext& ctx, const wchar_t* doing, const wchar_t* undone, const std::function<void()>& body) {
  if (ctx.run.Stop.Due(ctx.os.clock)) {
    if (undone) AddUndone(ctx.run, undone);
    return false;
  }
  const bool ended = Guarded(ctx, doing, body);
  // Stopped inside the stage (its loop looks at the request between items) or failed in it.
  if ((!ended || ctx.run.Stop.Due(ctx.os.clock)) && undone) {
    try {
      AddUndone(ctx.run, L"the rest of " + std::wstring(undone));
    } catch (...) {
    }
  }
  return ended;
}

void RunEndStep(CleanupContext& ctx, const wchar_t* doing, const std::function<void()>& body) {
  Guarded(ctx, doing, body);
}

void SayWhyStopped(CleanupContext& ctx) {
  RunState& run = ctx.run;
  // A request that came after the last safe point cut nothing short.
  if (!run.Stop.Requested() || run.LeftUndone.empty()) return;
  run.StoppedFor = run.Stop.Reason();
  std::wstring why;
  switch (run.StoppedFor) {
    case StopReason::Asked:
      why = L"Stopped as asked";
      break;
    case StopReason::Shutdown:
      why = L"Stopped because Windows is ending the session";
      break;
    case StopReason::Timeout:
      why = L"Stopped after " + std::to_wstring(run.Stop.BudgetMinutes()) +
            (run.Stop.BudgetMinutes() == 1 ? L" minute" : L" minutes");
      break;
    default:
      why = L"Stopped after an unexpected error";
      break;
  }
  ctx.status.PostStatusLine(why + L": not done: " + run.LeftUndone + L".");
}

}  // namespace kdc
