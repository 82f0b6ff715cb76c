// The records are built with designated initializers that leave their optional members out on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "tests/core/render/ChunkedRenderFixture.h"

using namespace chunked_render_testing;

TEST_F(ChunkedRenderTest, SecondRenderReusesEveryChunk) {
    const ChunkedReport first = render(footage());
    EXPECT_EQ(first.chunks, 3);
    EXPECT_EQ(first.rendered, 3);
    EXPECT_EQ(first.reused, 0);
    EXPECT_DOUBLE_EQ(first.seconds, 6.0);
    EXPECT_DOUBLE_EQ(first.lufs, std::round(loudness(sine(6.0, 0.25)) * 10) / 10);
    EXPECT_EQ(first.stageSeconds, (std::map<std::string, double>{{"composeRender", 0.8}, {"encoderWait", 0.1}}));
    EXPECT_GE(first.renderSeconds, 0.0);
    EXPECT_EQ(mixes, 1);

    // The chunks' spans, without sound, at the asked scale and bit rate.
    EXPECT_EQ(shared.starts(), (std::vector<double>{0.0, 3.0, 5.0}));
    for (const Call& c : shared.calls) {
        EXPECT_FALSE(c.options.audio);
        EXPECT_EQ(c.options.bitrate, 4000000);
        EXPECT_DOUBLE_EQ(c.options.scale, 1.0);
        EXPECT_DOUBLE_EQ(*c.options.to - c.options.from, c.options.from == 0.0 ? 3.0 : c.options.from == 3.0 ? 2.0 : 1.0);
    }
    // Progress grows with the rendered frames to 0.95, then ends at 1.
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress[2], 0.95);
    EXPECT_DOUBLE_EQ(progress[3], 1.0);

    // The joined movie: every frame, each chunk in its place, the edit's sound.
    EXPECT_EQ(movieFrames(output), 180);
    EXPECT_NEAR(grey(output, 1.0), 30, 4);
    EXPECT_NEAR(grey(output, 4.0), 210, 4);
    EXPECT_NEAR(grey(output, 5.5), 120, 4);
    const kestrune::MonoAudio sound = kestrune::AudioDecoder::decode(output, 48000);
    EXPECT_NEAR(sound.duration(), 6.0, 1024.0 / 48000);
    EXPECT_NEAR(loudness(sound.samples), first.lufs, 0.3);
    // Only the finished chunks and the voice track stay in the folder.
    EXPECT_EQ(folderNames().size(), 4u);
    for (const std::string& name : folderNames()) EXPECT_EQ(name.size(), 28u) << name;

    resetCalls();
    const std::string before = bytesOf(output);
    const ChunkedReport second = render(footage());
    EXPECT_EQ(second.chunks, 3);
    EXPECT_EQ(second.rendered, 0);
    EXPECT_EQ(second.reused, 3);
    EXPECT_TRUE(second.stageSeconds.empty());
    EXPECT_TRUE(shared.calls.empty());
    EXPECT_EQ(progress, std::vector<double>{1.0});
    EXPECT_EQ(mixes, 1);  // the voice track is reused too
    EXPECT_EQ(bytesOf(output), before);
}

TEST_F(ChunkedRenderTest, ChangesRenderOnlyTheChunksTheyTouch) {
    struct Case {
        const char* what;
        std::function<void(EditDocument&, double&)> change;
        std::vector<double> rendered;  // starts of the chunks rendered again
    };
    const Case cases[] = {
        {"caption in the first chunk",
         [](EditDocument& d, double&) { d.texts.push_back({.lines = {"hello"}, .from = 1.0, .to = 2.0}); },
         {0.0}},
        {"second piece from elsewhere in its clip", [](EditDocument& d, double&) { d.pieces[1].in = 0.5, d.pieces[1].out = 2.5; },
         {3.0}},
        {"first piece a second longer",  // later chunks move along and keep their content
         [](EditDocument& d, double&) { d.pieces[0].out = 14; }, {3.0}},
        {"background", [](EditDocument& d, double&) { d.background = "blur"; }, {0.0, 3.0, 5.0}},
        {"scale", [](EditDocument&, double& scale) { scale = 0.5; }, {0.0, 3.0, 5.0}},
    };
    render(footage());
    const fs::path base = fx.folder() / "base";
    fs::copy(folder, base);
    for (const Case& c : cases) {
        fs::remove_all(folder);
        fs::copy(base, folder);
        resetCalls();
        EditDocument doc = footage();
        double scale = 1.0;
        c.change(doc, scale);
        const ChunkedReport report = render(doc, scale);
        EXPECT_EQ(shared.starts(), c.rendered) << c.what;
        EXPECT_EQ(report.rendered, static_cast<std::int64_t>(c.rendered.size())) << c.what;
        EXPECT_EQ(movieFrames(output), std::llround(doc.duration() * 30)) << c.what;
    }
}

TEST_F(ChunkedRenderTest, ChunksMeetTheKeyFramesOfTheirSource) {
    // Clip a shows its key frames at 0, 3.33 and 6.67 s (B-frames store them earlier than they are shown): a
    // piece of it from 0.5 s shows the second at output frame 85, where the cut between its runs moves.
    media["a"] = fx.make("keyed.mp4",
                         {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=7", "-c:v", "libx264", "-preset",
                          "veryfast", "-g", "100", "-sc_threshold", "0", "-bf", "2", "-pix_fmt", "yuv420p"});
    EditDocument doc;
    doc.format = {.width = 160, .height = 90, .fps = 30};
    doc.pieces = {{.clip = "a", .in = 0.5, .out = 5.5}};
    const ChunkedReport first = render(doc);
    EXPECT_EQ(first.chunks, 2);
    EXPECT_EQ(shared.starts(), (std::vector<double>{0.0, 85.0 / 30}));
    EXPECT_EQ(movieFrames(output), 150);
    EXPECT_NEAR(grey(output, 1.0), 30, 4);
    EXPECT_NEAR(grey(output, 4.0), 60, 4);  // the chunk from frame 85

    // A caption over the second chunk renders it alone, from its key frame.
    resetCalls();
    doc.texts = {{.lines = {"late"}, .from = 4.0, .to = 5.0}};
    const ChunkedReport again = render(doc);
    EXPECT_EQ(again.rendered, 1);
    EXPECT_EQ(shared.starts(), std::vector<double>{85.0 / 30});
    EXPECT_EQ(movieFrames(output), 150);
}

TEST_F(ChunkedRenderTest, VoiceTrackIsMixedAgainOnlyWhenWhatReachesTheMixChanges) {
    struct Case {
        const char* what;
        std::function<void(EditDocument&, std::map<std::string, fs::path>&)> change;
        bool mixed;  // whether the sound is mixed again
    };
    const Case cases[] = {
        {"nothing", [](EditDocument&, auto&) {}, false},
        {"caption", [](EditDocument& d, auto&) { d.texts.push_back({.lines = {"hi"}, .from = 1.0, .to = 2.0}); },
         false},
        {"background", [](EditDocument& d, auto&) { d.background = "blur"; }, false},
        {"crop", [](EditDocument& d, auto&) { d.pieces[0].crop = EditDocument::Rect{0, 0, 80, 45}; }, false},
        {"a piece's time", [](EditDocument& d, auto&) { d.pieces[1].in = 0.5, d.pieces[1].out = 2.5; }, true},
        {"a piece's gain", [](EditDocument& d, auto&) { d.pieces[2].gainDb = -3; }, true},
        {"a sound", [](EditDocument& d, auto&) { d.audio.sounds.push_back({.sound = "pop", .at = 1.0}); }, true},
        {"the loudness target", [](EditDocument& d, auto&) { d.audio.targetLufs = -16; }, true},
        {"a music track", [](EditDocument& d, auto&) { d.audio.tracks.push_back({.clip = "c"}); }, true},
        {"a clip's file replaced", [this](EditDocument&, auto& m) {
             m["b"] = fx.folder() / "b2.mp4";
             writeBytes(m["b"], "clip b, another take");
         }, true},
    };
    const auto original = media;
    render(footage());
    const fs::path base = fx.folder() / "base";
    fs::copy(folder, base);
    for (const Case& c : cases) {
        fs::remove_all(folder);
        fs::copy(base, folder);
        media = original;
        EditDocument doc = footage();
        c.change(doc, media);
        mixes = 0;
        const ChunkedReport report = render(doc);
        EXPECT_EQ(mixes, c.mixed ? 1 : 0) << c.what;
        EXPECT_DOUBLE_EQ(report.lufs, std::round(loudness(sine(doc.duration(), 0.25)) * 10) / 10) << c.what;
        const kestrune::MonoAudio sound = kestrune::AudioDecoder::decode(output, 48000);
        EXPECT_NEAR(sound.duration(), doc.duration(), 1024.0 / 48000) << c.what;
        EXPECT_NEAR(loudness(sound.samples), report.lufs, 0.3) << c.what;
        // A new voice track joins the earlier one, which stays like the earlier chunks, for undo.
        std::size_t tracks = 0;
        for (const std::string& name : folderNames()) tracks += name.ends_with(".m4a") ? 1 : 0;
        EXPECT_EQ(tracks, c.mixed ? 2u : 1u) << c.what;
    }
    media = original;
}

TEST_F(ChunkedRenderTest, DamagedVoiceTrackIsMixedAgain) {
    render(footage());
    fs::path track;
    for (const std::string& name : folderNames())
        if (name.ends_with(".m4a")) track = folder / name;
    ASSERT_FALSE(track.empty());
    const std::string whole = bytesOf(track);
    for (const std::string& damaged : {whole.substr(0, whole.size() / 2), std::string("not a sound")}) {
        writeBytes(track, damaged);
        mixes = 0;
        const ChunkedReport report = render(footage());
        EXPECT_EQ(mixes, 1);
        EXPECT_EQ(report.rendered, 0);
        EXPECT_EQ(bytesOf(track), whole);
        EXPECT_NEAR(kestrune::AudioDecoder::decode(output, 48000).duration(), 6.0, 1024.0 / 48000);
    }
}

TEST_F(ChunkedRenderTest, GraphicsKeyOfEveryFrameDecidesReuse) {
    std::vector<std::int64_t> asked;
    auto graphics = [&](std::int64_t changed) {
        return [&, changed](std::int64_t frame) {
            asked.push_back(frame);
            const std::lock_guard l(shared.lock);
            EXPECT_TRUE(shared.calls.empty()) << "asked for frame " << frame << " after a chunk render started";
            return frame == changed ? std::string("title moved") : std::string();
        };
    };
    ChunkedRender::render(engines, footage(), media, output, folder, 1.0, 4000000, 2, graphics(-1));
    std::vector<std::int64_t> everyFrame(180);
    std::iota(everyFrame.begin(), everyFrame.end(), 0);
    EXPECT_EQ(asked, everyFrame);  // once per frame, in order, before anything renders
    resetCalls();
    asked.clear();
    const ChunkedReport report = ChunkedRender::render(engines, footage(), media, output, folder, 1.0, 4000000, 2, graphics(100));
    EXPECT_EQ(asked, everyFrame);
    EXPECT_EQ(report.rendered, 1);
    EXPECT_EQ(shared.starts(), std::vector<double>{3.0});
}

TEST_F(ChunkedRenderTest, OtherEncoderOrReplacedMediaMisses) {
    render(footage());
    resetCalls();
    // Clip c's file replaced by one of another size: only its chunk is made again.
    writeBytes(media["c"], "another clip c");
    EXPECT_EQ(render(footage()).rendered, 1);
    EXPECT_EQ(shared.starts(), std::vector<double>{5.0});
    resetCalls();
    shared.encoder = "another encoder";
    EXPECT_EQ(render(footage()).rendered, 3);
}

TEST_F(ChunkedRenderTest, EditsOwnMixIsTheMoviesSound) {
    // One second of a clip whose sound is a 440 Hz tone on its left channel, under the built-in mix.
    media["a"] = fx.clipWithStereoAudio();
    EditDocument doc = footage();
    doc.pieces = {{.clip = "a", .in = 0, .out = 1}};
    const ChunkedReport report = ChunkedRender::render({.renderer = engines.renderer}, doc, media, output, folder, 1.0,
                                                       4000000, 2);
    EXPECT_NEAR(report.lufs, doc.audio.targetLufs, 0.5);
    EXPECT_EQ(movieFrames(output), 30);
    const kestrune::MonoAudio sound = kestrune::AudioDecoder::decode(output, 48000);
    EXPECT_NEAR(sound.duration(), 1.0, 1024.0 / 48000);
    // The movie carries the mono mix on both channels: as two channels it measures what the mix reported.
    EXPECT_NEAR(kestrune::Loudness::integrated({sound.samples, sound.samples}, 48000), report.lufs, 0.5);

    // A clip without a media file fails before anything is joined.
    media.erase("a");
    fs::remove_all(folder);
    EXPECT_THROW(ChunkedRender::render({.renderer = engines.renderer}, doc, media, output, folder, 1.0, 4000000, 2),
                 RenderError);
}

TEST_F(ChunkedRenderTest, IdenticalChunksRenderOnce) {
    EditDocument doc = footage();
    doc.pieces = {{.clip = "a", .in = 0, .out = 3}, {.clip = "a", .in = 0, .out = 3}};
    const ChunkedReport report = render(doc);
    EXPECT_EQ(report.chunks, 2);
    EXPECT_EQ(report.rendered, 1);
    EXPECT_EQ(report.reused, 1);
    EXPECT_EQ(movieFrames(output), 180);
}

TEST_F(ChunkedRenderTest, BrokenChunkIsRenderedAgain) {
    render(footage());
    // The chunk of piece b, frames 90..150, by the start of its render.
    auto chunkOfB = [&] {
        for (const std::string& name : folderNames()) {
            if (!name.ends_with(".mp4")) continue;  // the voice track
            const fs::path file = folder / name;
            if (std::abs(grey(file, 0.0) - 210) < 5) return file;
        }
        return fs::path();
    };
    const fs::path file = chunkOfB();
    ASSERT_FALSE(file.empty());
    const std::string good = bytesOf(file);
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"noise", [&] { writeBytes(file, std::string(4096, '\x5a')); }},
        {"empty", [&] { writeBytes(file, ""); }},
        {"cut in half", [&] { writeBytes(file, good.substr(0, good.size() / 2)); }},
        {"sound without video",
         [&] { fs::copy_file(fx.make("sound.mp4", {"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "aac"}), file,
                             fs::copy_options::overwrite_existing); }},
        {"too few frames",
         [&] { fs::copy_file(fx.make("short.mp4", {"-f", "lavfi", "-i", "color=s=160x90:r=30", "-frames:v", "20", "-c:v",
                                                   "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}),
                             file, fs::copy_options::overwrite_existing); }},
        {"video of another size", [&] { fs::copy_file(wide(), file, fs::copy_options::overwrite_existing); }},
    };
    for (const Case& c : cases) {
        c.damage();
        resetCalls();
        const ChunkedReport report = render(footage());
        EXPECT_EQ(report.rendered, 1) << c.what;
        EXPECT_EQ(shared.starts(), std::vector<double>{3.0}) << c.what;
        EXPECT_EQ(movieFrames(output), 180) << c.what;
        EXPECT_NEAR(grey(output, 4.0), 210, 4) << c.what;
    }

    // Video that differs from what the renderer makes now is made again beside a changed chunk.
    fs::copy_file(wide(), file, fs::copy_options::overwrite_existing);
    resetCalls();
    EditDocument captioned = footage();
    captioned.texts.push_back({.lines = {"hello"}, .from = 1.0, .to = 2.0});
    EXPECT_EQ(render(captioned).rendered, 2);
    EXPECT_EQ(shared.starts(), (std::vector<double>{0.0, 3.0}));
    EXPECT_EQ(movieFrames(output), 180);
}

TEST_F(ChunkedRenderTest, LanesRenderAtOnceEachWithItsRendererAndOverlays) {
    // One 10 s piece: chunks of 90, 90, 90 and 30 frames; two lanes take two chunks each.
    EditDocument doc = footage();
    doc.pieces = {{.clip = "a", .in = 0, .out = 10}};
    shared.waitForCompany = true;
    std::vector<std::size_t> asked;
    std::mutex askedLock;
    auto overlays = [&](int base) {
        return [&, base](std::size_t lane) -> FrameRenderer::Overlay {
            {
                const std::lock_guard l(askedLock);
                asked.push_back(lane);
            }
            return [width = base + static_cast<int>(lane)](double) { return Bitmap(width, 1); };
        };
    };
    const ChunkedReport report = ChunkedRender::render(engines, doc, media, output, folder, 1.0, 4000000, 2, {},
                                                       overlays(1), overlays(10), {});
    EXPECT_EQ(report.rendered, 4);
    EXPECT_EQ(shared.mostActive, 2);
    EXPECT_EQ(shared.made, 3);  // the keys' renderer and one per lane
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 0, 1, 1}));
    std::map<double, std::pair<int, int>> laneOf;  // chunk start -> (overlay, overlay behind)
    std::map<int, std::set<double>> byRenderer;
    for (const Call& c : shared.calls) {
        laneOf[c.options.from] = {c.overlay, c.overlayBehind};
        byRenderer[c.renderer].insert(c.options.from);
    }
    EXPECT_EQ(laneOf, (std::map<double, std::pair<int, int>>{{0.0, {1, 10}}, {3.0, {1, 10}}, {6.0, {2, 11}}, {9.0, {2, 11}}}));
    EXPECT_EQ(byRenderer.size(), 2u);
    EXPECT_EQ(movieFrames(output), 300);

    // One worker: a single lane renders every chunk in plan order.
    fs::remove_all(folder);
    resetCalls();
    shared.waitForCompany = false;
    render(doc, 1.0, 0);
    std::vector<double> order;
    for (const Call& c : shared.calls) order.push_back(c.options.from);
    EXPECT_EQ(order, (std::vector<double>{0.0, 3.0, 6.0, 9.0}));
}

TEST_F(ChunkedRenderTest, FailingLaneLetsTheOtherFinish) {
    EditDocument doc = footage();
    doc.pieces = {{.clip = "a", .in = 0, .out = 10}};
    struct Case {
        const char* what;
        std::set<double> Shared::*fault;
        std::string error;  // the start of the error's text
    };
    const Case cases[] = {
        {"render fails", &Shared::failAt, "no media for clip b"},
        {"movie ends early", &Shared::shortAt, "chunk render made no usable movie: "},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder);
        resetCalls();
        mixes = 0;
        shared.*c.fault = {3.0};  // the first lane's second chunk
        writeBytes(output, "an earlier movie");
        try {
            render(doc);
            ADD_FAILURE() << c.what << ": the render did not fail";
        } catch (const RenderError& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error) << c.what;
        }
        EXPECT_EQ(shared.starts(), (std::vector<double>{0.0, 3.0, 6.0, 9.0})) << c.what;
        // Three finished chunks; no partial file, no audio file (the sound is mixed while the chunks render, at
        // most once, and its file removed when they fail).
        EXPECT_EQ(folderNames().size(), 3u) << c.what;
        for (const std::string& name : folderNames()) EXPECT_EQ(name.size(), 28u) << name;
        EXPECT_LE(mixes, 1) << c.what;
        EXPECT_EQ(bytesOf(output), "an earlier movie") << c.what;

        // The next call renders only what failed.
        shared.*c.fault = {};
        resetCalls();
        EXPECT_EQ(render(doc).rendered, 1) << c.what;
        EXPECT_EQ(shared.starts(), std::vector<double>{3.0}) << c.what;
        EXPECT_EQ(movieFrames(output), 300) << c.what;
    }
}

TEST_F(ChunkedRenderTest, UndoAndRedoReuseTheirChunks) {
    EditDocument edited = footage();
    edited.texts.push_back({.lines = {"hello"}, .from = 1.0, .to = 5.5});  // over every chunk
    EXPECT_EQ(render(footage()).rendered, 3);
    EXPECT_EQ(render(edited).rendered, 3);
    resetCalls();
    EXPECT_EQ(render(footage()).rendered, 0) << "undo";
    EXPECT_EQ(render(edited).rendered, 0) << "redo";
    EXPECT_TRUE(shared.calls.empty());
    EXPECT_EQ(folderNames().size(), 7u);  // the chunks of both and one voice track: the caption is not heard
}

TEST_F(ChunkedRenderTest, ARenderBesideKeepsItsFiles) {
    // The first render reuses two chunks and writes the third, while a second render of another edit
    // runs to its end on the same folder and prunes it down to its own chunks.
    render(footage());
    EditDocument first = footage();
    first.pieces[2].in = 3, first.pieces[2].out = 4;  // the last chunk changes
    EditDocument second = footage();
    second.background = "blur";  // every chunk changes
    engines.retention = {.age = std::chrono::seconds(0), .bytes = 0};
    resetCalls();
    shared.holdAt = {5.0};
    std::exception_ptr failure;
    ChunkedReport firstReport;
    std::thread running([&] {
        try {
            firstReport = render(first);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // Lets the first render go on and waits for its end, also when a check below gives up early.
    const auto release = [&] {
        {
            const std::lock_guard l(shared.lock);
            shared.released = true;
            shared.changed.notify_all();
        }
        if (running.joinable()) running.join();
    };
    struct Finally {
        std::function<void()> run;
        ~Finally() { run(); }
    } finally{release};
    {
        std::unique_lock l(shared.lock);
        ASSERT_TRUE(shared.changed.wait_for(l, std::chrono::seconds(60), [&] { return shared.held; }));
    }
    // Its claim, its audio (mixed beside the chunks) and its chunk being written; the chunks it reuses are
    // joined at its end.
    std::set<std::string> owned;
    for (int wait = 0; wait < 600 && owned.size() < 3; ++wait) {
        if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        owned.clear();
        for (const std::string& name : folderNames())
            if (name.size() != 28) owned.insert(name);
    }
    ASSERT_EQ(owned.size(), 3u);
    const ChunkedReport secondReport = render(second);
    EXPECT_EQ(secondReport.rendered, 3);
    for (const std::string& name : owned)
        EXPECT_TRUE(folderNames().contains(name)) << name << " of the running render was removed";
    release();
    if (failure) std::rethrow_exception(failure);
    EXPECT_EQ(firstReport.rendered, 1);
    EXPECT_EQ(movieFrames(output), 180);
    EXPECT_NEAR(grey(output, 1.0), 30, 4);
    EXPECT_NEAR(grey(output, 4.0), 210, 4);
    // Now that both have ended, pruning keeps only the chunks and the voice track of the last render's plan.
    render(second);
    EXPECT_EQ(folderNames().size(), 4u);
}

TEST_F(ChunkedRenderTest, PruningKeepsWhatRunningRendersOwnAndDropsTheLeastRecentlyUsed) {
    fs::create_directories(folder);
    const auto now = fs::file_time_type::clock::now();
    auto plant = [&](const std::string& name, std::chrono::hours age, std::size_t bytes = 100) {
        writeBytes(folder / name, std::string(bytes, 'x'));
        fs::last_write_time(folder / name, now - age);
    };
    // A live render's claim, held as its render holds it, and the claim of one that died.
    const std::string liveId = "11111111-2222-4333-8444-555555555555";
    const std::string deadId = "66666666-7777-4888-8999-aaaaaaaaaaaa";
    const fs::path liveClaim = folder / ("render-" + liveId + ".claim");
    writeBytes(liveClaim, "aaaaaaaaaaaaaaaaaaaaaaaa\n");
    const int held = ::open(liveClaim.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    writeBytes(folder / ("render-" + deadId + ".claim"), "bbbbbbbbbbbbbbbbbbbbbbbb\n");
    plant("aaaaaaaaaaaaaaaaaaaaaaaa.mp4", std::chrono::hours(100));  // listed by the live claim
    plant("bbbbbbbbbbbbbbbbbbbbbbbb.mp4", std::chrono::hours(100));  // listed by the dead one: too old
    plant("cccccccccccccccccccccccc.11111111.part.mp4", std::chrono::hours(100));
    plant("voice-" + liveId + ".m4a", std::chrono::hours(100));
    plant("cccccccccccccccccccccccc.66666666.part.mp4", std::chrono::hours(0));
    plant("voice-" + deadId + ".m4a", std::chrono::hours(0));
    // Chunks no render needs, used 4, 3, 2 and 1 hours ago, and one kept by the caller.
    plant("000000000000000000000004.mp4", std::chrono::hours(4));
    plant("000000000000000000000003.mp4", std::chrono::hours(3));
    plant("000000000000000000000002.mp4", std::chrono::hours(2));
    plant("000000000000000000000001.mp4", std::chrono::hours(1));
    plant("dddddddddddddddddddddddd.mp4", std::chrono::hours(50));
    plant("notes.txt", std::chrono::hours(100));
    plant("0123456789ABCDEF01234567.mp4", std::chrono::hours(100));
    fs::create_directory(folder / "fedcba9876543210fedcba98.mp4");

    // Six chunks of 100 bytes against a limit of 450: the two used longest ago go.
    ChunkedRender::prune(folder, {"dddddddddddddddddddddddd"}, {.age = std::chrono::hours(48), .bytes = 450});
    EXPECT_EQ(folderNames(), (std::set<std::string>{
                                 "render-" + liveId + ".claim", "aaaaaaaaaaaaaaaaaaaaaaaa.mp4",
                                 "cccccccccccccccccccccccc.11111111.part.mp4", "voice-" + liveId + ".m4a",
                                 "000000000000000000000002.mp4", "000000000000000000000001.mp4",
                                 "dddddddddddddddddddddddd.mp4", "notes.txt", "0123456789ABCDEF01234567.mp4",
                                 "fedcba9876543210fedcba98.mp4"}));
    // Once the render has ended, its files go too.
    ::close(held);
    ChunkedRender::prune(folder, {}, {.age = std::chrono::hours(48), .bytes = 450});
    EXPECT_EQ(folderNames(), (std::set<std::string>{"000000000000000000000002.mp4", "000000000000000000000001.mp4",
                                                    "notes.txt", "0123456789ABCDEF01234567.mp4",
                                                    "fedcba9876543210fedcba98.mp4"}));

    // A reused chunk counts as used now.
    fs::remove_all(folder);
    render(footage());
    for (const std::string& name : folderNames()) fs::last_write_time(folder / name, now - std::chrono::hours(1));
    render(footage());
    for (const std::string& name : folderNames()) EXPECT_GE(fs::last_write_time(folder / name), now) << name;
}

TEST_F(ChunkedRenderTest, EmptyEditStillMixesAndJoins) {
    EditDocument doc;
    doc.format = {.width = 160, .height = 90, .fps = 30};
    const ChunkedReport report = render(doc);
    EXPECT_EQ(report.chunks, 0);
    EXPECT_EQ(report.rendered, 0);
    EXPECT_EQ(report.reused, 0);
    EXPECT_DOUBLE_EQ(report.seconds, 0.0);
    EXPECT_EQ(mixes, 1);
    EXPECT_TRUE(fs::exists(output));
    EXPECT_EQ(progress, std::vector<double>{1.0});
}

TEST_F(ChunkedRenderTest, RefusedInput) {
    EditDocument noRate = footage();
    noRate.format.fps = 0;
    EXPECT_THROW(render(noRate), RenderError);
    EXPECT_THROW(render(footage(), 0.0), RenderError);
    EXPECT_THROW(render(footage(), std::nan("")), RenderError);
    EXPECT_THROW(ChunkedRender::render(engines, footage(), media, output, folder, 1.0, 0, 2), RenderError);
    writeBytes(fx.folder() / "file", "x");
    EXPECT_THROW(ChunkedRender::render(engines, footage(), media, output, fx.folder() / "file" / "chunks", 1.0, 1, 2),
                 fs::filesystem_error);
    EXPECT_THROW(ChunkedRender::render({.renderer = engines.renderer, .voice = {}}, footage(), media, output, folder, 1.0, 1, 2),
                 std::invalid_argument);
    EXPECT_FALSE(fs::exists(output));
}

TEST(RenderReports, JSONKeysAreTheFieldNames) {
    const ChunkedReport report{.chunks = 4, .rendered = 1, .reused = 3, .seconds = 10.5, .renderSeconds = 2.3,
                               .stageSeconds = {{"composeRender", 1.2}, {"encoderWait", 0.1}}, .lufs = -14.0};
    const std::string text = kestrune::JSONWriter::textOf(report);
    EXPECT_EQ(text, R"({"chunks":4,"lufs":-14,"renderSeconds":2.3,"rendered":1,"reused":3,"seconds":10.5,)"
                    R"("stageSeconds":{"composeRender":1.2,"encoderWait":0.1}})");
    EXPECT_EQ(ChunkedReport::read(kestrune::JSONReader::parse(text), {}), report);
    EXPECT_THROW(ChunkedReport::read(kestrune::JSONReader::parse(R"({"chunks":4,"lufs":-14,"renderSeconds":2.3,)"
                                                                  R"("rendered":1,"reused":3,"seconds":10.5})"),
                                     {}),
                 kestrune::DocumentError);

    const RenderReport frames{.frames = 90, .seconds = 3.0, .renderSeconds = 1.5, .lufs = -14.1, .limiterTouched = 0.25,
                              .clipGainsDb = {{"a", 2.5}, {"track:m", -1.0}}, .stageSeconds = {{"voice", 0.0}}};
    const std::string frameText = kestrune::JSONWriter::textOf(frames);
    EXPECT_EQ(frameText, R"({"clipGainsDb":{"a":2.5,"track:m":-1},"frames":90,"limiterTouched":0.25,"lufs":-14.1,)"
                         R"("renderSeconds":1.5,"seconds":3,"stageSeconds":{"voice":0}})");
    EXPECT_EQ(RenderReport::read(kestrune::JSONReader::parse(frameText), {}), frames);
    EXPECT_THROW(RenderReport::read(kestrune::JSONReader::parse(R"({"frames":90})"), {}), kestrune::DocumentError);
}
