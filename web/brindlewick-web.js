// The page side of the brindlewick web player: downloads the demo's packed data,
// starts the player (with render workers where the page is cross-origin isolated,
// on one thread elsewhere), shows its frames on the canvas, feeds its sound to an
// AudioWorklet and passes on the keys.
//
// Query flags:
//   ?start=S                      the demo clock's first start reads S seconds
//   ?test=fps:N,frames:K,start:S  a virtual clock at N frames per second, as the
//                                 capture tool runs it; the frames shown and the mixed
//                                 sound are kept for window.brindlewickTest
(function () {
  'use strict';

  const MIX_RATE = 22050;
  const MIX_FRAMES = 551;       // the mixer's own block
  const AUDIO_LEAD = 8;         // blocks mixed ahead of the audio clock (about 0.2 s)
  // Event codes, as platform/web/web_display.cpp reads them.
  const EV_CLOSE = 0, EV_ESCAPE = 1, EV_LEFT = 2, EV_RIGHT = 3;

  const params = new URLSearchParams(location.search);
  const test = parseTest(params.get('test'));
  const threads = self.crossOriginIsolated === true && typeof SharedArrayBuffer === 'function';
  const playerName = threads ? 'brindlewick' : 'brindlewick-single';

  const canvas = document.getElementById('screen');
  const ctx2d = canvas.getContext('2d', { alpha: false });
  const progress = document.getElementById('progress');
  const bar = document.getElementById('bar');
  const startBox = document.getElementById('start');

  // What a check reads back: every frame shown in test mode, the mixed sound, the
  // player's standard output line by line, and its exit code once it has ended.
  const kept = { frames: [], audio: null, stdout: [], stdoutTimes: [], stderr: [], done: false,
                 code: null, threads: threads, finishedAt: 0 };
  window.brindlewickTest = {
    result: () => ({
      done: kept.done, code: kept.code, threads: kept.threads,
      stdout: kept.stdout.slice(), stderr: kept.stderr.slice(),
      // performance.now() of each stdout line and of the player's end, for benches.
      stdoutTimes: kept.stdoutTimes.slice(), finishedAt: kept.finishedAt,
      // The bytes are encoded only when read: a check that polls result().done while
      // the demo plays must not slow it down.
      get frames() {
        return kept.frames.map((f) => ({ number: f.number, width: f.width, height: f.height,
                                         bgr: toBase64(f.bytes) }));
      },
      // performance.now() as each frame was shown, for benches.
      frameTimes: kept.frames.map((f) => f.time),
      get audio() { return kept.audio ? toBase64(new Uint8Array(kept.audio.buffer)) : null; },
    }),
    // Frames shown per second of wall time since the first frame (normal mode).
    stats: () => ({ frames: shown, seconds: (performance.now() - firstShown) / 1000 }),
  };

  let module = null;
  let image = null;
  let shown = 0;
  let firstShown = 0;
  const events = [];
  let audio = null;        // { ctx, node, t0, produced, timer }
  let audioCtx = null;

  function parseTest(text) {
    if (!text) return null;
    const t = { fps: 60, frames: 1, start: 0 };
    for (const part of text.split(',')) {
      const [key, value] = part.split(':');
      if (key in t && value !== undefined && value !== '' && !isNaN(Number(value))) t[key] = Number(value);
    }
    return t;
  }

  function toBase64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }

  // One turn of the browser's event loop without the 4 ms floor of nested timers.
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => { const r = waiting.shift(); if (r) r(); };
  function nextTurn() {
    return new Promise((resolve) => { waiting.push(resolve); channel.port2.postMessage(0); });
  }

  // ---- Keys and full screen ----

  function fullScreen() {
    const el = document.documentElement;
    if (!document.fullscreenElement && el.requestFullscreen) el.requestFullscreen().catch(() => {});
  }
  document.addEventListener('keydown', (e) => {
    const code = { Escape: EV_ESCAPE, ArrowLeft: EV_LEFT, ArrowRight: EV_RIGHT }[e.key];
    if (code !== undefined) {
      events.push(code);
      e.preventDefault();
    } else if (e.key === 'f' || e.key === 'F') {
      fullScreen();
    }
  });
  canvas.addEventListener('click', fullScreen);
  window.addEventListener('pagehide', () => events.push(EV_CLOSE));

  // ---- Sound ----

  function feedAudio() {
    if (!audio || !module) return;
    const due = Math.floor((audio.ctx.currentTime - audio.t0) * MIX_RATE) + AUDIO_LEAD * MIX_FRAMES;
    while (audio.produced < due) {
      const at = module._bw_web_audio_fill(MIX_FRAMES);
      if (!at) return;
      const samples = module.HEAP16.subarray(at >> 1, (at >> 1) + 2 * MIX_FRAMES);
      const l = new Float32Array(MIX_FRAMES), r = new Float32Array(MIX_FRAMES);
      for (let i = 0; i < MIX_FRAMES; i++) {
        l[i] = samples[2 * i] / 32768;
        r[i] = samples[2 * i + 1] / 32768;
      }
      audio.node.port.postMessage([l, r], [l.buffer, r.buffer]);
      audio.produced += MIX_FRAMES;
    }
  }

  // ---- What the player calls (platform/web, app/web_main.cpp) ----

  const page = {
    create(width, height, fullscreen) {
      canvas.width = width;
      canvas.height = height;
      image = ctx2d.createImageData(width, height);
      if (fullscreen) fullScreen();
      return 1;
    },
    present(at, width, height) {
      if (!image || image.width !== width || image.height !== height) return;
      const src = module.HEAPU8;
      const dst = image.data;
      for (let i = 0, j = at, n = width * height * 4; i < n; i += 4, j += 3) {
        dst[i] = src[j + 2];
        dst[i + 1] = src[j + 1];
        dst[i + 2] = src[j];
        dst[i + 3] = 255;
      }
      ctx2d.putImageData(image, 0, 0);
      if (shown++ === 0) firstShown = performance.now();
    },
    nextEvent() { return events.length ? events.shift() : -1; },
    destroy() {},
    setTitle(title) { document.title = title; },
    nextTurn() {
      feedAudio();
      return nextTurn();
    },
    audioOpen(rate) {
      if (!audioCtx || rate !== MIX_RATE) return 0;
      try {
        const node = new AudioWorkletNode(audioCtx, 'brindlewick-feed',
                                          { numberOfInputs: 0, outputChannelCount: [2] });
        node.connect(audioCtx.destination);
        audio = { ctx: audioCtx, node, t0: audioCtx.currentTime, produced: 0, timer: 0 };
        // Also while the script sleeps in Window.sleep.
        audio.timer = setInterval(feedAudio, 20);
        return 1;
      } catch (e) {
        console.error('brindlewick: no audio output: ' + e);
        return 0;
      }
    },
    audioClose() {
      if (!audio) return;
      clearInterval(audio.timer);
      audio.node.port.postMessage('stop');
      audio.node.disconnect();
      audio = null;
    },
    keepFrame(at, size, width, height, number) {
      kept.frames.push({ number, width, height, bytes: module.HEAPU8.slice(at, at + size),
                         time: performance.now() });
    },
    keepAudio(at, count) {
      kept.audio = module.HEAP16.slice(at >> 1, (at >> 1) + count);
    },
    finished(code) {
      kept.finishedAt = performance.now();
      kept.done = true;
      kept.code = code;
    },
  };

  // ---- Start-up ----

  function loadScript(src) {
    return new Promise((resolve, reject) => {
      const s = document.createElement('script');
      s.src = src;
      s.onload = resolve;
      s.onerror = () => reject(new Error('cannot load ' + src));
      document.body.appendChild(s);
    });
  }

  async function download(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(url + ': ' + response.status + ' ' + response.statusText);
    const total = Number(response.headers.get('Content-Length')) || 0;
    if (!response.body || !total) return new Uint8Array(await response.arrayBuffer());
    const bytes = new Uint8Array(total);
    const reader = response.body.getReader();
    let got = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (got + value.length > total) throw new Error(url + ': longer than announced');
      bytes.set(value, got);
      got += value.length;
      bar.style.width = (100 * got / total).toFixed(1) + '%';
    }
    return bytes.subarray(0, got);
  }

  // Browsers start sound only after a gesture, unless the user or a flag allowed it:
  // the overlay appears only when the context stays suspended.
  async function startAudio() {
    try {
      audioCtx = new AudioContext({ sampleRate: MIX_RATE });
      await audioCtx.audioWorklet.addModule('brindlewick-audio.js');
    } catch (e) {
      console.error('brindlewick: the page has no Web Audio at ' + MIX_RATE + ' Hz (' + e + '); playing without sound');
      audioCtx = null;
      return;
    }
    if (audioCtx.state !== 'running') {
      await Promise.race([audioCtx.resume(), new Promise((r) => setTimeout(r, 300))]);
    }
    if (audioCtx.state !== 'running') {
      startBox.hidden = false;
      await new Promise((resolve) => startBox.addEventListener('click', resolve, { once: true }));
      startBox.hidden = true;
      await audioCtx.resume();
    }
  }

  async function main() {
    if (!threads) {
      console.log('brindlewick: this page is not cross-origin isolated (no SharedArrayBuffer), so ' +
                  'the player runs single-threaded; serve it with the headers in HOSTING.txt for ' +
                  'render workers');
    }
    const data = download('data.tar.6p');
    await loadScript(playerName + '.js');
    if (!test) await startAudio();
    const bytes = await data;
    progress.hidden = true;
    module = await createBrindlewick({
      bwPage: page,
      print: (line) => {
        kept.stdout.push(line);
        kept.stdoutTimes.push(performance.now());
        console.log(line);
      },
      printErr: (line) => {
        // The toolchain's note that the main thread may wait for the render workers:
        // it does, briefly, once per frame, by design.
        if (line.startsWith('Blocking on the main thread is very dangerous')) return;
        kept.stderr.push(line);
        console.error(line);
      },
    });
    module.FS.mkdir('/demo');
    module.FS.writeFile('/demo/data.tar.6p', bytes);
    const args = [];
    if (test) {
      args.push('--fps', String(test.fps), '--max-frames', String(test.frames), '--start', String(test.start));
    } else if (params.get('start')) {
      args.push('--start', params.get('start'));
    }
    args.push('/demo/');
    module.callMain(args);
  }

  main().catch((e) => {
    console.error('brindlewick: ' + (e && e.message ? e.message : e));
    kept.done = true;
    kept.code = -1;
  });
})();
