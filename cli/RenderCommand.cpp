/*
 * Carries one render from its argument list to its exit code. Arguments are parsed first; then the
 * frames are settled, the paths checked, the effect opened and configured, and finished frames
 * sorted out, before the pipeline runs the read, use, render and write stages over what remains.
 * The stages are lambdas around locals of RunRenderCommand (host, inputs, render settings,
 * progress), which therefore have to outlive the pipeline's run. Usage errors leave as exceptions;
 * otherwise the result is 0, 1 or the interrupt's exit code.
 */
#include "cli/RenderCommand.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "cli/BlankFrames.h"
#include "cli/ChannelChoice.h"
#include "cli/ColourChoice.h"
#include "cli/CompleteOutput.h"
#include "cli/EffectOptions.h"
#include "cli/EffectRun.h"
#include "cli/ExrRoute.h"
#include "cli/FrameInputs.h"
#include "cli/FramePipeline.h"
#include "cli/FrameRange.h"
#include "cli/Interrupt.h"
#include "cli/MessageLine.h"
#include "cli/ModulePath.h"
#include "cli/OutputLayout.h"
#include "cli/OutputOptions.h"
#include "cli/ParallelRows.h"
#include "cli/Progress.h"
#include "cli/SequencePlan.h"
#include "cli/UvBeyondClamp.h"
#include "cli/Text.h"
#include "cli/WholeFile.h"
#include "sim/SimWorld.h"

namespace {

// The command line as parsed, with the defaults of what was not given. Paths, frames and chunk
// stay text until RunRenderCommand interprets them, and the effect values wait here until a host
// exists to take them.
struct RenderArgs {
  std::string uv, texture, glare, output, modulePath;
  std::vector<std::pair<const EffectOption*, std::string>> effectValues;  // in the order given
  RenderDepth depth = RenderDepth::Float32;
  int downsample = 1;
  int tileWidth = 0, tileHeight = 0;
  int threads = 0;  // every core the process may run on
  bool straight = false;
  bool quiet = false;
  bool skipExisting = false;
  InputChoices choices;  // which channels and parts of the inputs the host gets
  bool strict = false;   // a blank frame is a failed frame
  std::optional<std::string> frames, chunk;
  OutputOptions outputOptions;
  ColourOptions colour;
};

// The range is tested on the long long, before the cast, so a number too big for an int is refused
// instead of being cut down. The limits passed in must themselves fit an int.
int ParseCount(const std::string& option, const std::string& text, long long lowest, long long highest) {
  const long long v = ParseWholeNumber(option, text);
  if (v < lowest || v > highest) {
    throw std::invalid_argument(
        Concat(option, " '", text, "': out of range ", std::to_string(lowest), " .. ", std::to_string(highest)));
  }
  return static_cast<int>(v);
}

void ParseTile(const std::string& text, RenderArgs& args) {
  // Splits at the first lower-case x: 256x128 gives a width of 256 and a height of 128. Anything
  // after that x, a second one included, goes to the height's parser.
  const std::size_t x = text.find('x');
  if (x == std::string::npos) throw std::invalid_argument(Concat("--tile '", text, "': expected WxH, e.g. 256x256"));
  args.tileWidth = ParseCount("--tile", text.substr(0, x), 1, kMaxLayerSide);
  args.tileHeight = ParseCount("--tile", text.substr(x + 1), 1, kMaxLayerSide);
}

// Starts at index 1, so args[0] is not examined. Flags stand alone; the other options handled in
// this loop take the next argument as their value, whatever it looks like. A repeated --uv,
// --depth or the like replaces the earlier value, while effect values pile up in order.
RenderArgs ParseRenderArgs(const std::vector<std::string>& args) {
  RenderArgs r;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--straight") {
      r.straight = true;
      continue;
    }
    if (a == "--quiet" || a == "-q") {
      r.quiet = true;
      continue;
    }
    if (a == "--skip-existing") {
      r.skipExisting = true;
      continue;
    }
    if (a == "--strict") {
      r.strict = true;
      continue;
    }
    if (IsChoiceOption(a)) {
      if (i + 1 >= args.size()) throw std::invalid_argument(Concat(a, " needs a value"));
      SetChoiceOption(r.choices, a, args[++i]);
      continue;
    }
    if (ParseOutputOption(args, i, r.outputOptions)) continue;
    if (ParseColourOption(args, i, r.colour)) continue;
    const EffectOption* effect = FindEffectOption(a);
    // Settled before a value is asked for, so a misspelt option at the end of the line is reported
    // as unknown and not as lacking a value.
    const bool known = effect || a == "--uv" || a == "--texture" || a == "--glare" || a == "-o" || a == "--out" ||
                       a == "--module" || a == "--depth" || a == "--downsample" || a == "--tile" ||
                       a == "--threads" || a == "--frames" || a == "--chunk";
    if (!known) throw std::invalid_argument(Concat("render: unknown option '", a, "' (see velund --help)"));
    if (i + 1 >= args.size()) throw std::invalid_argument(Concat(a, " needs a value"));
    const std::string& v = args[++i];
    if (effect) {
      r.effectValues.emplace_back(effect, v);
    } else if (a == "--uv") {
      r.uv = v;
    } else if (a == "--texture") {
      r.texture = v;
    } else if (a == "--glare") {
      r.glare = v;
    } else if (a == "-o" || a == "--out") {
      r.output = v;
    } else if (a == "--module") {
      r.modulePath = v;
    } else if (a == "--depth") {
      // The text is compared before std::stoi sees it, which keeps stoi from throwing on a word
      // and refuses forms such as 08 or 16bit.
      const std::optional<RenderDepth> d =
          v == "8" || v == "16" || v == "32" ? RenderDepthFromBits(std::stoi(v)) : std::nullopt;
      if (!d) throw std::invalid_argument(Concat("--depth '", v, "': expected 8, 16 or 32"));
      r.depth = *d;
    } else if (a == "--downsample") {
      r.downsample = ParseCount(a, v, 1, 64);
    } else if (a == "--tile") {
      ParseTile(v, r);
    } else if (a == "--threads") {
      r.threads = ParseCount(a, v, 1, 4096);
    } else if (a == "--frames") {
      r.frames = v;
    } else {
      // Only --chunk is left at this point. A name added to the known list needs a branch of its
      // own above, or its value would land here.
      r.chunk = v;
    }
  }
  // Checked after the loop, so the options may come in any order. An empty value counts as not
  // given.
  if (r.uv.empty()) throw std::invalid_argument("render needs --uv FILE");
  if (r.texture.empty()) throw std::invalid_argument("render needs --texture FILE");
  if (r.output.empty()) throw std::invalid_argument("render needs -o OUT");
  OutputKindForPath(r.output);  // an unknown extension is a usage error before any work
  CheckOutputOptionsFor(r.outputOptions, r.output);
  return r;
}

// The four path arguments after ParseFramePath. Without --glare, its member is a default
// FramePath.
struct FramePaths {
  FramePath uv, texture, glare, output;
};

// Warns when the effect takes its UV from the EXR route but the file cannot feed it: either it is
// no EXR at all, or its auxiliary planes do not make a complete route. The frame is still
// rendered. It has to run after the frame's UV image has been put in place.
void WarnAboutExrRoute(const SimHost& host, const ImageData& uv, InputWarnings& warnings) {
  const PF_ParamIndex source = FindParam(host, "UV source");
  // An index of 0 or less is treated as an effect without this parameter, and a value other than 1
  // as another UV source; neither calls for a warning.
  if (source <= 0 || host.params[static_cast<std::size_t>(source)].value != 1.0) return;
  if (uv.kind != FileKind::Exr) {
    warnings.Say("exr-route", Concat("'", uv.path, "' is a ", FileKindName(uv.kind),
                                     " file without auxiliary channels, so the EXR route finds no U, V and mask and "
                                     "nothing is mapped (use --uv-source pixels)"));
    return;
  }
  std::vector<std::string> names;
  for (const ImagePlane& plane : uv.aux) names.push_back(plane.name);
  if (!MatchExrRoute(names).Complete()) {
    warnings.Say("exr-route",
                 Concat("'", uv.path, "': EXR route ", DescribeExrRoute(names), "; nothing is mapped"));
  }
}

std::string FrameLabel(bool sequence, int frame, const std::string& outputFile) {
  return sequence ? Concat("frame ", std::to_string(frame)) : std::filesystem::path(outputFile).filename().string();
}

// The frames of this task that are to be rendered: with --skip-existing, a
// frame whose output decodes whole is done; a damaged one is rendered again.
std::vector<int> FramesToRender(const RenderArgs& args, const FramePaths& paths, const std::vector<int>& frames,
                                bool sequence, std::FILE* err, int& skipped) {
  std::vector<int> todo;
  for (const int frame : frames) {
    // Leaves the list short, so the caller must ask InterruptRequested before it uses the result.
    if (InterruptRequested()) break;  // checking many large files takes a while
    const std::string outputFile = FrameFilePath(paths.output, frame);
    std::error_code ec;
    // With an error_code, exists returns false instead of throwing when the path cannot be
    // examined, and the frame is then rendered.
    if (args.skipExisting && std::filesystem::exists(outputFile, ec)) {
      if (OutputFileFault(outputFile).empty()) {
        ++skipped;
        continue;
      }
      if (!args.quiet) {
        std::fprintf(err, "velund: %s'%s' is incomplete or damaged; rendering it again\n",
                     FramePrefix(sequence, frame).c_str(), outputFile.c_str());
      }
    }
    todo.push_back(frame);
  }
  return todo;
}

void RemoveOwnStaleTemporaries(const FramePaths& paths, const std::vector<int>& frames, bool quiet, std::FILE* err) {
  // Deletes files, so it may run only once a dry run has already returned.
  for (const std::string& folder : OutputFolders(paths.output, frames)) {
    const std::vector<std::string> removed = RemoveStaleTemporaries(folder);
    if (!removed.empty() && !quiet) {
      std::fprintf(err, "velund: removed %zu temporary file%s that an ended run left in '%s'\n", removed.size(),
                   removed.size() == 1 ? "" : "s", folder.c_str());
    }
  }
}

// --dry-run: the frames of this task and their files, one line each.
void ListFrames(const FramePaths& paths, const std::vector<int>& frames, const std::vector<int>& todo,
                bool hasGlare, std::FILE* out) {
  std::size_t next = 0;  // todo is `frames` less the skipped ones, in the same order
  for (const int frame : frames) {
    const bool renders = next < todo.size() && todo[next] == frame;
    if (renders) ++next;
    std::string line = Concat("frame ", std::to_string(frame), ": ", FrameFilePath(paths.uv, frame), " + ",
                              FrameFilePath(paths.texture, frame));
    if (hasGlare) line += Concat(" + glare ", FrameFilePath(paths.glare, frame));
    line += Concat(" -> ", FrameFilePath(paths.output, frame), renders ? "" : " (exists, skipped)");
    std::fprintf(out, "%s\n", line.c_str());
  }
}

// After a dry run's list: each output folder that is missing, one line each;
// 1 when the render as given would fail on one.
int ReportMissingFolders(const FramePath& output, const std::vector<int>& frames, bool create, std::FILE* err) {
  int code = 0;
  for (const MissingFolder& missing : MissingOutputFolders(output, frames)) {
    // A missing folder is just a notice when it would be created, and the code stays 0. A path
    // that exists but is not a folder fails even with --create-dirs. The loop goes on after a
    // failure, so one dry run names each problem folder.
    if (create && !missing.notAFolder) {
      std::fprintf(err, "velund: no folder '%s' yet; --create-dirs creates it when the frames render\n",
                   missing.folder.c_str());
      continue;
    }
    std::fprintf(err, "velund: %s\n", DescribeMissingFolder(missing).c_str());
    code = 1;
  }
  return code;
}

}  // namespace

int RunRenderCommand(const std::vector<std::string>& argList, std::FILE* out, std::FILE* err) {
  const RenderArgs args = ParseRenderArgs(argList);
  SetToolThreads(args.threads);  // every stage: the image library's pools, the conversions, the host's rows
  // The colour names are usage errors before anything else is looked at.
  const auto colour = std::make_shared<const ColourSetup>(MakeColourSetup(args.colour));
  FramePaths paths{ParseFramePath(args.uv, "--uv"), ParseFramePath(args.texture, "--texture"),
                   args.glare.empty() ? FramePath{} : ParseFramePath(args.glare, "--glare"),
                   ParseFramePath(args.output, "-o")};
  // A render of single files is treated as one frame numbered 0, so the rest of the function needs
  // no separate route for it.
  std::vector<int> frames{0};
  // A pattern in --texture or --glare alone does not make a sequence; the last branch below
  // refuses it and asks for --frames.
  const bool sequence = args.frames.has_value() || paths.uv.hasPattern || paths.output.hasPattern;
  if (sequence) {
    // A malformed --chunk is a usage error before the frames are looked for.
    const std::optional<Chunk> chunk = args.chunk ? std::optional<Chunk>(ParseChunk(*args.chunk)) : std::nullopt;
    if (args.frames) {
      frames = ParseFrames(*args.frames);
    } else {
      // Without --frames the numbers come from the UV files on the disk. A pattern in -o alone
      // cannot tell which frames are meant.
      if (!paths.uv.hasPattern) throw std::invalid_argument("-o has a frame pattern: give --frames");
      frames = FramesOnDisk(paths.uv, "--uv");
      if (!args.quiet) {
        std::fprintf(err, "velund: %s from the files matching '%s'\n", DescribeFrames(frames).c_str(), args.uv.c_str());
      }
    }
    // May leave no frames at all, which is handled further down as a success.
    if (chunk) frames = FramesOfChunk(frames, *chunk);
    // Gets the frame count of this chunk, not that of the whole range.
    RequirePatternForFrames(paths.output, frames.size(), "-o");
  } else if (args.chunk) {
    throw std::invalid_argument("--chunk needs --frames or a frame pattern in --uv");
  } else {
    for (const auto& [path, option] : {std::pair{&paths.texture, "--texture"}, std::pair{&paths.glare, "--glare"}}) {
      if (path->hasPattern) throw std::invalid_argument(Concat(option, " has a frame pattern: give --frames"));
    }
  }
  RefuseOutputsOverInputs(paths.output,
                          {{&paths.uv, "--uv"}, {&paths.texture, "--texture"}, {&paths.glare, "--glare"}}, frames,
                          sequence);
  // A folder missing without --create-dirs is reported before the module
  // loads (a dry run lists the frames first, then names it); with it,
  // folders are made only after the last usage check (the effect options')
  // and never by a dry run.
  if (!args.outputOptions.dryRun && !args.outputOptions.createDirs) PrepareOutputFolders(paths.output, frames, false);

  std::unique_ptr<SimHost> host =
      OpenEffect(args.modulePath.empty() ? DefaultModulePath() : args.modulePath, args.threads);
  for (const auto& [option, text] : args.effectValues) ApplyEffectOption(*host, *option, text);
  // The enumerators of RenderDepth equal their bit counts, so the cast gives the host 8, 16 or 32.
  host->settings.bitDepth = static_cast<A_short>(args.depth);
  if (args.outputOptions.createDirs && !args.outputOptions.dryRun) PrepareOutputFolders(paths.output, frames, true);

  // A chunk without frames ends with 0, so a job split into more chunks than it has frames does
  // not fail. The test comes after the effect options have been applied, so a bad option is still
  // reported for such a chunk.
  if (frames.empty()) {
    if (!args.quiet) std::fprintf(err, "velund: no frames in this chunk\n");
    return 0;
  }
  // Opened before the existing files are checked, because that loop already asks
  // InterruptRequested, as the render does later.
  InterruptScope interrupt(host->cancel);
  int skipped = 0;
  const std::vector<int> todo = FramesToRender(args, paths, frames, sequence, err, skipped);
  if (InterruptRequested()) {
    std::fprintf(err, "velund: cancelled by %s before any frame rendered\n", InterruptSignalName());
    return InterruptExitCode();
  }
  if (args.outputOptions.dryRun) {
    ListFrames(paths, frames, todo, !args.glare.empty(), out);
    return ReportMissingFolders(paths.output, frames, args.outputOptions.createDirs, err);
  }
  RemoveOwnStaleTemporaries(paths, frames, args.quiet, err);

  FrameRender how;
  how.downsample = args.downsample;
  how.tileWidth = args.tileWidth;
  how.tileHeight = args.tileHeight;
  how.exrAlpha = args.straight ? ExrAlpha::Straight : ExrAlpha::Premultiplied;
  how.output = OutputSettingsOf(args.outputOptions);
  {
    // Only the mapped texture is colour; clean UV and the diagnostic views are data.
    const PF_ParamIndex mode = FindParam(*host, "Output");
    // The value 1 is the mapped texture. An effect without an Output parameter is treated as
    // giving colour.
    const bool dataOutput = mode > 0 && host->params[static_cast<std::size_t>(mode)].value != 1.0;
    const FileKind kind = OutputKindForPath(args.output);
    const ChosenColourSpace space =
        ColourSpaceOfOutput(*colour, kind, OutputSampleFormat(kind, args.depth), dataOutput);
    // Built once for the run. Each frame's encoding step copies how.output and thereby shares this
    // conversion instead of making its own.
    how.output.colour = std::make_shared<const ColourConversion>(OutputColourConversion(*colour, space));
  }

  // --quiet wins over a progress mode given by option, and that wins over the test for a terminal.
  const ProgressMode mode = args.quiet ? ProgressMode::Quiet
                                       : args.outputOptions.progress.value_or(ChooseProgressMode(false, fileno(err)));
  // Counts the frames still to be rendered, so skipped ones affect neither the percentage nor the
  // ETA.
  ProgressReporter progress(mode, err, static_cast<int>(todo.size()));
  FrameInputs inputs;
  inputs.uv = paths.uv;
  inputs.texture = paths.texture;
  inputs.glare = paths.glare;
  inputs.hasGlare = !args.glare.empty();
  inputs.choices = args.choices;
  inputs.depth = args.depth;
  inputs.colour = colour;
  // Blank frames are seen between the render and the write: with --strict they
  // fail before a file is written, otherwise they are named at the end.
  BlankFrames blank;
  // The check below receives only the result, so the render stage leaves the frame's number here
  // before it renders.
  int currentFrame = 0;
  // Runs on a rendered result and reads inputs.uvImage, so the frame's inputs must still be in
  // place at that time.
  how.check = [&](const SimFrameResult& result) {
    const BlankKind kind = ClassifyFrame(result);
    if (kind == BlankKind::None) return;
    const auto layer = host->layers.find(UvLayerName);
    // If the host has a UV layer, the cause is judged from the image together with that layer's
    // channels, otherwise from the file's image alone.
    const std::string cause =
        LikelyBlankCause(*host, layer == host->layers.end() ? inputs.uvImage
                                                             : WithLayerChannels(inputs.uvImage, layer->second));
    if (args.strict) {
      // With --strict the frame leaves by this exception and is not added to blank, so the list at
      // the end does not name it a second time.
      throw std::runtime_error(Concat("the output is blank (", BlankKindText(kind), "): ", cause,
                                      "; no file written (--strict)"));
    }
    blank.Add(kind, cause, currentFrame);
  };
  // The frames in order, the stages overlapping (see FramePipeline.h).
  FramePipeline pipeline(sequence, FrameReports{[&progress](const std::string& line) { progress.Note(line); },
                                                [&progress](int, std::int64_t rows) {
                                                  // A frame's rows are added in one go when the
                                                  // pipeline reports it, just before EndFrame closes
                                                  // it, so within a frame the count does not climb row
                                                  // by row.
                                                  progress.AddRows(rows);
                                                  progress.EndFrame();
                                                },
                                                [&progress] { progress.Clear(); }});
  // Warnings pass through the pipeline like the frame announcements do. The line is captured by
  // value, because the callback may run after the reference has gone.
  inputs.warnings.say = [&](const std::string& line) { pipeline.Say([&progress, line] { progress.Note(line); }); };
  // The memory of the samples converted for the encoder, from one frame's
  // encoding to the next (they run one after another).
  auto spareSamples = std::make_shared<SampleBytes>();
  FrameStages stages;
  stages.read = [&inputs](int frame) {
    // The returned function does the reading and may run while another frame is in use. It
    // therefore carries its own sources and frame number and does not capture inputs, which
    // UseFrameFiles works on.
    return std::function<FrameFiles()>([sources = SourcesOf(inputs), frame] { return ReadFrameFiles(sources, frame); });
  };
  stages.use = [&](int, FrameFiles files) { UseFrameFiles(*host, inputs, std::move(files)); };
  stages.render = [&](int frame, bool last) -> std::optional<RenderedFrame> {
    const ImageData& uv = inputs.uvImage;
    // The warnings look at the image and the host as the use stage left them, so they belong here
    // and not in the read stage.
    WarnAboutExrRoute(*host, uv, inputs.warnings);
    WarnAboutUv(*host, uv, args.choices.uv.Chosen() || inputs.uvFoundByName, inputs.warnings);
    WarnAboutUvBeyondClamp(*host, uv, inputs.warnings);
    currentFrame = frame;
    // Must precede the copy of how.output made for the encoding step below, or the file would be
    // written with the previous frame's layout.
    CarryFileLayout(uv, args.downsample, how.output);
    host->settings.frame = frame;
    const PF_RationalScale scale{1, static_cast<A_u_long>(args.downsample)};
    const std::int64_t rows = ScaledSide(uv.height, scale);
    const std::int64_t columns = ScaledSide(uv.width, scale);
    const std::string outputFile = FrameFilePath(paths.output, frame);
    // Label and sizes are captured by value, since the announcement may be made after this stage
    // has returned.
    pipeline.Say([&progress, label = FrameLabel(sequence, frame, outputFile), rows, columns] {
      progress.BeginFrame(label, rows, rows * columns);
    });
    // Shared ownership keeps the result alive for the encoding step after this stage returns, and
    // copies of that step refer to the same pixels.
    auto result = std::make_shared<SimFrameResult>();
    // After an interrupt the left side is true and the frame is not rendered at all.
    const bool cancelled = InterruptRequested() || RenderCheckedFrame(*host, how, *result) == FrameOutcome::Cancelled;
    // Comes after the render, whose blank check still reads the UV image, and before the encoding,
    // so the inputs' memory is not held during it. The reference uv must not be used from here on.
    if (last) DropFrameInputs(*host, inputs);  // no frame needs them again
    // An empty result is how the stage tells the pipeline that the frame was cancelled.
    if (cancelled) return std::nullopt;
    // The settings as this frame has them: the next frame's layout may differ.
    return RenderedFrame{rows, [result, outputFile, exrAlpha = how.exrAlpha, output = how.output, spareSamples] {
                           // Moves the result out, so the step can be run only once.
                           return EncodeFrame(std::move(*result), outputFile, exrAlpha, output, spareSamples.get());
                         }};
  };
  stages.write = [](const EncodedFile& file) { WriteEncodedFile(file); };
  // Judged once for the whole run. It needs the pipeline to exist already, because the warning
  // goes through pipeline.Say.
  WarnAboutGlareAmount(*host, args.glare, inputs.warnings);
  const PipelineEnd end = pipeline.Run(todo, stages);
  if (end.cancelledAt) {
    // Clear and not Finish, so a cancelled run prints no summary; the blank, skipped and failed
    // reports below are passed over too.
    progress.Clear();
    std::fprintf(err, "velund: %scancelled by %s; no file written for it\n",
                 FramePrefix(sequence, *end.cancelledAt).c_str(), InterruptSignalName());
    return InterruptExitCode();
  }
  // Has to come before the messages below: they are written straight to err, not through Note, and
  // would otherwise land on the bar's line.
  progress.Finish();
  for (const std::string& line : DescribeBlankFrames(blank, sequence)) {
    std::fprintf(err, "velund: %s\n", OneLine(line).c_str());
  }
  if (skipped > 0 && !args.quiet) {
    std::fprintf(err, "velund: %d frame%s skipped (output exists)\n", skipped, skipped == 1 ? "" : "s");
  }
  if (!end.failed.empty()) {
    std::string list;
    for (const int f : end.failed) list += (list.empty() ? "" : ", ") + std::to_string(f);
    // The total is the task's frames with the skipped ones included: 10 frames with 4 skipped and
    // 2 failed read as 2 of 10. One failed frame is enough for an exit code of 1, though the
    // others were written.
    std::fprintf(err, "velund: %zu of %zu frames failed: %s\n", end.failed.size(), frames.size(), list.c_str());
    return 1;
  }
  return 0;
}
