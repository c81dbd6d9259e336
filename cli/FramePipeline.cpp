#include "cli/FramePipeline.h"

#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "cli/Text.h"

namespace {

// Starts `work` on a thread of its own; when no thread can be had, it runs
// when its result is asked for instead, so the frame still renders.
template <typename Work>
auto OnAnotherThread(Work work) {
  auto task = std::make_shared<Work>(std::move(work));  // kept whichever way it runs
  const auto run = [task] { return (*task)(); };
  try {
    return std::async(std::launch::async, run);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, run);
  }
}

bool IsReady(const std::future<void>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

// Sets a promise when its scope ends, whichever way, once `after` is set.
struct SetAtEnd {
  std::promise<void>& promise;
  std::shared_future<void> after;
  ~SetAtEnd() {
    if (after.valid()) after.wait();
    promise.set_value();
  }
};

}  // namespace

std::string FramePrefix(bool sequence, int frame) {
  return sequence ? Concat("frame ", std::to_string(frame), ": ") : std::string();
}

FramePipeline::FramePipeline(bool sequence, FrameReports reports) : sequence_(sequence), reports_(std::move(reports)) {}

void FramePipeline::Say(Line line) {
  if (!held_.empty() && held_.back().index == current_) {
    held_.back().lines.push_back(std::move(line));
  } else {
    line();
  }
}

// One line and on to the next frame in a sequence, the end of the run otherwise.
void FramePipeline::FrameFailed(int frame, const std::exception& e) {
  const std::string prefix = FramePrefix(sequence_, frame);
  if (dynamic_cast<const std::invalid_argument*>(&e)) {
    reports_.clear();
    throw std::invalid_argument(Concat(prefix, e.what()));
  }
  const std::string what = dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what();
  if (!sequence_) {
    reports_.clear();
    throw std::runtime_error(what);
  }
  reports_.note(Concat("velund: ", prefix, what));
  failed_.push_back(frame);
}

// The lines of the frames that no earlier write holds back any more.
void FramePipeline::ReleaseHeld(std::size_t frames) {
  const std::size_t upTo = writing_.empty() ? frames : writing_.front().index;
  while (!held_.empty() && held_.front().index <= upTo) {
    for (const Line& line : held_.front().lines) line();
    held_.pop_front();
  }
}

// Waits for the oldest frame's file and reports it, then the lines it held.
void FramePipeline::ReportOldest(std::size_t frames) {
  Writing w = std::move(writing_.front());
  writing_.pop_front();
  try {
    w.done.get();
    reports_.written(w.frame, w.rows);
  } catch (const std::exception& e) {
    FrameFailed(w.frame, e);
  }
  ReleaseHeld(frames);
}

void FramePipeline::FinishWriting(std::size_t frames) {
  while (!writing_.empty()) ReportOldest(frames);
  ReleaseHeld(frames);
}

// Before the next frame is encoded: the one before has been, and at most its
// file is still going to the disk. A write that had no thread of its own runs
// when it is reported, so it is reported now.
void FramePipeline::MakeRoomToWrite(std::size_t frames) {
  if (!writing_.empty()) {
    if (writing_.back().done.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) {
      while (!writing_.empty()) ReportOldest(frames);
    } else {
      writing_.back().encoded.wait();
    }
  }
  while (writing_.size() > 1 || (!writing_.empty() && IsReady(writing_.front().done))) ReportOldest(frames);
  ReleaseHeld(frames);
}

void FramePipeline::StartWriting(std::size_t index, int frame, RenderedFrame rendered, const FrameStages& stages) {
  auto encoded = std::make_shared<std::promise<void>>();
  auto stored = std::make_shared<std::promise<void>>();
  std::shared_future<void> storedBefore = writing_.empty() ? std::shared_future<void>() : writing_.back().stored;
  std::shared_future<void> encodedSoon = encoded->get_future().share();
  std::shared_future<void> storedSoon = stored->get_future().share();
  writing_.push_back(Writing{
      index, frame, rendered.rows, std::move(encodedSoon), std::move(storedSoon),
      OnAnotherThread([encode = std::move(rendered.encode), write = stages.write, encoded, stored, storedBefore] {
        const SetAtEnd storedAtEnd{*stored, storedBefore};
        EncodedFile file;
        {
          const SetAtEnd encodedAtEnd{*encoded, {}};
          file = encode();
        }
        if (storedBefore.valid()) storedBefore.wait();
        write(file);
      })});
}

PipelineEnd FramePipeline::Run(const std::vector<int>& frames, const FrameStages& stages) {
  const std::size_t count = frames.size();
  std::future<FrameFiles> nextFiles;  // the next frame's, being read
  for (std::size_t k = 0; k < count; ++k) {
    const int frame = frames[k];
    current_ = k;
    if (!writing_.empty()) held_.push_back(Held{k, {}});
    try {
      FrameFiles files = nextFiles.valid() ? nextFiles.get() : stages.read(frame)();
      stages.use(frame, std::move(files));
      if (k + 1 < count) nextFiles = OnAnotherThread(stages.read(frames[k + 1]));
      std::optional<RenderedFrame> rendered = stages.render(frame, k + 1 == count);
      if (!rendered) {
        FinishWriting(count);
        return PipelineEnd{failed_, frame};
      }
      MakeRoomToWrite(count);
      StartWriting(k, frame, std::move(*rendered), stages);
    } catch (const std::exception& e) {
      FinishWriting(count);
      FrameFailed(frame, e);
    }
  }
  FinishWriting(count);
  return PipelineEnd{failed_, std::nullopt};
}
