// The class viewer: joins the room on the media server as a watcher, subscribes to the teacher's
// feed and plays it. The address gives the room and the pin (?room=…&pin=…), the fragment the
// token (#token=…), which therefore never reaches a server in a request line.
'use strict';

(function () {
  // The statuses in the plug-in's words where its window has them (loading the live picture), in
  // words of the same register for the states its window only closes on.
  const TEXTS = {
    zh: {
      title: '课堂直播',
      titleRoom: '课堂直播 · 房间 %1',
      connecting: '正在连接...',
      loading: '正在加载直播画面...',
      playing: '正在播放直播画面',
      ended: '直播已结束，等待讲师重新开始...',
      refused: '无法进入房间：房间号、密码或令牌不正确',
      noRoom: '地址中缺少房间号',
      unsupported: '此浏览器无法播放直播画面',
      pinLabel: '房间密码',
      join: '进入',
      fullscreen: '全屏',
      videoLabel: '讲师的直播画面',
      stats: '%1 · %2 帧/秒 · %3 · 往返 %4 · 丢包 %5',
      latency: '采集到显示延迟：中位 %1 毫秒，95% %2 毫秒（最近 %3 帧）',
      kbps: '%1 kbit/s',
      mbps: '%1 Mbit/s',
      ms: '%1 毫秒',
    },
    en: {
      title: 'Class video',
      titleRoom: 'Class video · room %1',
      connecting: 'Connecting...',
      loading: 'Loading the live picture...',
      playing: 'Playing the live picture',
      ended: 'The stream ended; waiting for the teacher to start again...',
      refused: 'Refused: the room, the pin or the token is not right',
      noRoom: 'The address names no room',
      unsupported: 'This browser cannot play the live picture',
      pinLabel: 'Room pin',
      join: 'Join',
      fullscreen: 'Full screen',
      videoLabel: 'The teacher\'s live picture',
      stats: '%1 · %2 fps · %3 · round trip %4 · %5 packets lost',
      latency: 'Capture to shown: p50 %1 ms, p95 %2 ms (last %3 frames)',
      kbps: '%1 kbit/s',
      mbps: '%1 Mbit/s',
      ms: '%1 ms',
    },
  };

  const VIDEOROOM = 'janus.plugin.videoroom';
  // VideoRoom's error codes that mean this viewer may not watch, and the one that means the
  // teacher's feed went between the list and the subscription.
  const REFUSALS = new Set([426, 433]);
  const NO_SUCH_FEED = 428;
  // janus.js passes on only the server's reason when it refuses a session or a handle; a token it
  // does not know is refused so.
  const isRefusal = (cause) => /^Unauthorized/.test(String(cause));
  // A stall this long while playing counts as loading again.
  const STALL_MS = 3000;
  const LATENCY_WINDOW = 150;
  const MAX_SAMPLES = 20000;

  function pickLanguage(list) {
    for (const tag of list || []) {
      const lower = String(tag).toLowerCase();
      if (lower.startsWith('zh'))
        return 'zh';
      if (lower.startsWith('en'))
        return 'en';
    }
    return 'en';
  }

  const lang = pickLanguage(navigator.languages && navigator.languages.length ? navigator.languages
                                                                                : [navigator.language]);
  const T = TEXTS[lang];
  function fmt(text, ...args) {
    return text.replace(/%(\d)/g, (m, i) => (args[i - 1] === undefined ? m : String(args[i - 1])));
  }

  const query = new URLSearchParams(location.search);
  const fragment = new URLSearchParams(location.hash.replace(/^#/, ''));
  const roomText = (query.get('room') || '').trim();
  // Numeric room ids unless the room is named otherwise (the server's string-id mode).
  const room = /^[0-9]{1,15}$/.test(roomText) ? Number(roomText) : roomText;
  let pin = query.get('pin') || '';
  const token = fragment.get('token') || '';

  const el = (id) => document.getElementById(id);
  const video = el('video');
  const box = el('box');
  const statusLine = el('status');
  const overlay = el('overlay');
  const statsLine = el('stats');
  const latencyLine = el('latency');
  const pinForm = el('pinForm');
  const pinInput = el('pin');
  const stampCanvas = el('stamp');
  const stampContext = stampCanvas.getContext('2d', { willReadFrequently: true });

  // What the page did, for people reading the console and for the test driver.
  const viewer = {
    lang,
    state: '',
    stateSince: 0,
    history: [],
    joinAt: 0,
    subscribeAt: 0,
    firstFrameAt: 0,
    joinToFirstFrameMs: [],
    subscribeToFirstFrameMs: [],
    latencies: [],
    receiveLatencies: [],
    framesShown: 0,
    stats: null,
    feed: null,
    lastError: null,
  };
  window.lecternViewer = viewer;

  function setState(state, text) {
    const line = text || T[state];
    if (viewer.state !== state || statusLine.textContent !== line) {
      viewer.history.push({ state, at: Math.round(performance.now()) });
      if (viewer.history.length > 200)
        viewer.history.shift();
    }
    viewer.state = state;
    viewer.stateSince = performance.now();
    document.documentElement.dataset.state = state;
    statusLine.textContent = line;
    overlay.textContent = line;
  }

  function applyTexts() {
    document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';
    const title = roomText ? fmt(T.titleRoom, roomText) : T.title;
    el('title').textContent = title;
    document.title = title;
    el('pinLabel').textContent = T.pinLabel;
    el('join').textContent = T.join;
    el('fullscreen').textContent = T.fullscreen;
    video.setAttribute('aria-label', T.videoLabel);
    video.removeAttribute('aria-labelledby');
  }

  // ---- the capture stamp ----------------------------------------------------------------------
  // The test pattern writes its capture time into 40 black or white cells across its top 16
  // rows: 32 bits of microseconds of the real-time clock (modulo 2^32), then 8 check bits.
  const STAMP_CELLS = 40;

  function stampCheck(us) {
    return ((us ^ (us >>> 8) ^ (us >>> 16) ^ (us >>> 24)) & 0xff) ^ 0x5a;
  }

  function readStamp() {
    const width = video.videoWidth, height = video.videoHeight;
    const cell = Math.floor(width / STAMP_CELLS);
    if (cell < 2 || height < 64)
      return null;
    if (stampCanvas.width !== width)
      stampCanvas.width = width;
    stampCanvas.height = 8;
    // Rows 2 to 5 lie inside the band also when the picture arrives at half its captured size.
    stampContext.drawImage(video, 0, 2, width, 4, 0, 0, width, 4);
    const pixels = stampContext.getImageData(0, 0, cell * STAMP_CELLS, 4).data;
    const rowBytes = cell * STAMP_CELLS * 4;
    let us = 0, check = 0;
    for (let i = 0; i < STAMP_CELLS; ++i) {
      // The middle half of the cell, away from the edges the encoder blurs.
      const from = i * cell + Math.floor(cell / 4), to = i * cell + cell - Math.floor(cell / 4);
      let sum = 0, count = 0;
      for (let row = 0; row < 4; ++row)
        for (let x = from; x < to; ++x) {
          const p = row * rowBytes + x * 4;
          sum += pixels[p] + pixels[p + 1] + pixels[p + 2];
          ++count;
        }
      const bit = sum > count * 3 * 128 ? 1 : 0;
      if (i < 32)
        us = ((us << 1) | bit) >>> 0;
      else
        check = (check << 1) | bit;
    }
    return stampCheck(us) === check ? us : null;
  }

  function clockUs(msSinceOrigin) {
    return Math.floor((performance.timeOrigin + msSinceOrigin) * 1000) % 4294967296;
  }

  // Age in milliseconds of a stamp at a moment given in the page's own time line.
  function ageMs(stamp, msSinceOrigin) {
    return ((clockUs(msSinceOrigin) - stamp) | 0) / 1000;
  }

  function percentile(sorted, p) {
    if (!sorted.length)
      return NaN;
    return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  }

  function showLatency() {
    const recent = viewer.latencies.slice(-LATENCY_WINDOW).map((s) => s.ms).sort((a, b) => a - b);
    if (!recent.length) {
      latencyLine.textContent = '';
      return;
    }
    latencyLine.textContent = fmt(T.latency, percentile(recent, 0.5).toFixed(0),
                                  percentile(recent, 0.95).toFixed(0), recent.length);
  }

  function keep(list, sample) {
    list.push(sample);
    if (list.length > MAX_SAMPLES)
      list.splice(0, list.length - MAX_SAMPLES);
  }

  // ---- frames ---------------------------------------------------------------------------------
  let frameLoop = 0;
  let lastFrameAt = 0;
  let stallTimer = 0;

  function onFrame(now, meta) {
    frameLoop = video.requestVideoFrameCallback(onFrame);
    const shownAt = meta && meta.expectedDisplayTime ? meta.expectedDisplayTime : now;
    lastFrameAt = performance.now();
    ++viewer.framesShown;
    if (!viewer.firstFrameAt) {
      viewer.firstFrameAt = shownAt;
      if (viewer.joinAt)
        viewer.joinToFirstFrameMs.push(Math.round(shownAt - viewer.joinAt));
      viewer.subscribeToFirstFrameMs.push(Math.round(shownAt - viewer.subscribeAt));
      viewer.joinAt = 0;
    }
    if (viewer.state !== 'playing')
      setState('playing');
    const stamp = readStamp();
    if (stamp !== null) {
      const ms = ageMs(stamp, shownAt);
      // A stamp from another clock or from long ago is no measurement.
      if (ms > -50 && ms < 10000) {
        keep(viewer.latencies, { at: Math.round(shownAt), ms });
        if (meta && meta.receiveTime)
          keep(viewer.receiveLatencies, { at: Math.round(shownAt), ms: ageMs(stamp, meta.receiveTime) });
      }
    }
  }

  function watchFrames() {
    if (frameLoop)
      video.cancelVideoFrameCallback(frameLoop);
    frameLoop = video.requestVideoFrameCallback(onFrame);
    clearInterval(stallTimer);
    stallTimer = setInterval(() => {
      if (viewer.state === 'playing' && performance.now() - lastFrameAt > STALL_MS)
        setState('loading');
    }, 500);
  }

  function stopFrames() {
    if (frameLoop)
      video.cancelVideoFrameCallback(frameLoop);
    frameLoop = 0;
    clearInterval(stallTimer);
    video.srcObject = null;
  }

  // The box takes the teacher's aspect as soon as the picture's size is known, and again when the
  // teacher's camera changes it.
  video.addEventListener('resize', () => {
    if (video.videoWidth > 0 && video.videoHeight > 0)
      document.documentElement.style.setProperty('--aspect', String(video.videoWidth / video.videoHeight));
  });

  // ---- statistics -----------------------------------------------------------------------------
  let statsTimer = 0;
  let previousInbound = null;

  async function sampleStats(pc) {
    const report = await pc.getStats();
    let inbound = null, pair = null, transport = null;
    report.forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'video')
        inbound = s;
      else if (s.type === 'transport')
        transport = s;
    });
    if (transport && transport.selectedCandidatePairId)
      pair = report.get(transport.selectedCandidatePairId);
    if (!pair)
      report.forEach((s) => {
        if (s.type === 'candidate-pair' && s.nominated && s.state === 'succeeded')
          pair = s;
      });
    if (!inbound)
      return;
    let bitrate = null;
    if (previousInbound && inbound.timestamp > previousInbound.timestamp)
      bitrate = ((inbound.bytesReceived - previousInbound.bytesReceived) * 8 * 1000)
                / (inbound.timestamp - previousInbound.timestamp);
    previousInbound = inbound;
    const rtt = pair && pair.currentRoundTripTime !== undefined ? pair.currentRoundTripTime * 1000 : null;
    viewer.stats = {
      width: inbound.frameWidth || 0,
      height: inbound.frameHeight || 0,
      fps: inbound.framesPerSecond || 0,
      bitrate,
      rttMs: rtt,
      packetsLost: inbound.packetsLost || 0,
      packetsReceived: inbound.packetsReceived || 0,
      framesDecoded: inbound.framesDecoded || 0,
      nackCount: inbound.nackCount || 0,
      jitterBufferMs: inbound.jitterBufferEmittedCount
        ? (inbound.jitterBufferDelay / inbound.jitterBufferEmittedCount) * 1000 : null,
    };
    const rate = bitrate === null ? '–'
      : bitrate >= 1e6 ? fmt(T.mbps, (bitrate / 1e6).toFixed(2)) : fmt(T.kbps, (bitrate / 1e3).toFixed(0));
    statsLine.textContent = fmt(T.stats, `${viewer.stats.width}×${viewer.stats.height}`,
                                viewer.stats.fps.toFixed(0), rate,
                                rtt === null ? '–' : fmt(T.ms, rtt.toFixed(0)), viewer.stats.packetsLost);
  }

  function watchStats(handle) {
    clearInterval(statsTimer);
    previousInbound = null;
    statsTimer = setInterval(() => {
      const pc = handle.webrtcStuff && handle.webrtcStuff.pc;
      if (pc)
        sampleStats(pc).catch(() => {});
      showLatency();
    }, 1000);
  }

  function stopStats() {
    clearInterval(statsTimer);
    statsTimer = 0;
    statsLine.textContent = '';
    latencyLine.textContent = '';
  }

  // A live class wants its frames shown as soon as they are decoded: no playout delay beyond
  // what the jitter buffer needs.
  function holdNoFrames(handle, track) {
    const pc = handle && handle.webrtcStuff && handle.webrtcStuff.pc;
    if (!pc)
      return;
    for (const receiver of pc.getReceivers()) {
      if (receiver.track !== track)
        continue;
      if ('jitterBufferTarget' in receiver)
        receiver.jitterBufferTarget = 0;
      if ('playoutDelayHint' in receiver)
        receiver.playoutDelayHint = 0;
    }
  }

  // ---- the session ----------------------------------------------------------------------------
  let janus = null;
  let subscriber = null;
  let currentFeed = null;
  let retryTimer = 0;
  let retryDelay = 1000;
  let resubscribeTimer = 0;
  let generation = 0;
  // The room's publishers as the watcher hears of them, by id.
  const feeds = new Map();
  let refused = false;

  function serverUrl() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    return `${scheme}//${location.host}${location.pathname.replace(/[^/]*$/, '')}janus`;
  }

  function joinMessage(ptype, extra) {
    const message = Object.assign({ request: 'join', ptype, room }, extra);
    if (pin)
      message.pin = pin;
    if (token)
      message.token = token;
    return message;
  }

  function refuse() {
    refused = true;
    leave();
    setState('refused');
    pinForm.hidden = false;
    pinInput.value = '';
  }

  function dropSubscriber() {
    const handle = subscriber;
    subscriber = null;
    currentFeed = null;
    viewer.feed = null;
    stopFrames();
    stopStats();
    if (handle)
      handle.detach({ noRequest: false });
  }

  function leave() {
    ++generation;
    clearTimeout(retryTimer);
    clearTimeout(resubscribeTimer);
    feeds.clear();
    dropSubscriber();
    if (janus) {
      const old = janus;
      janus = null;
      old.destroy({ cleanupHandles: true, notifyDestroyed: false });
    }
  }

  // Comes back after a lost server or session, sooner at first.
  function retryLater() {
    if (refused)
      return;
    leave();
    setState('connecting');
    const delay = retryDelay;
    retryDelay = Math.min(retryDelay * 2, 10000);
    retryTimer = setTimeout(join, delay);
  }

  function streamEnded() {
    dropSubscriber();
    setState('ended');
  }

  function usable(publisher) {
    if (publisher.dummy)
      return false;
    const streams = publisher.streams || [];
    return !streams.length || streams.some((s) => s.type === 'video' && !s.disabled);
  }

  function subscribeToAFeed() {
    clearTimeout(resubscribeTimer);
    if (!janus || currentFeed !== null)
      return;
    for (const [id, publisher] of feeds)
      if (usable(publisher)) {
        subscribe(id);
        return;
      }
  }

  function onWatcherMessage(message) {
    const data = message || {};
    if (data.error_code) {
      viewer.lastError = { code: data.error_code, text: data.error };
      if (REFUSALS.has(data.error_code))
        refuse();
      return;
    }
    if (data.videoroom === 'destroyed') {
      feeds.clear();
      streamEnded();
      return;
    }
    if (data.videoroom !== 'joined' && data.videoroom !== 'event')
      return;
    if (data.videoroom === 'joined') {
      retryDelay = 1000;
      feeds.clear();
    }
    for (const publisher of data.publishers || [])
      feeds.set(publisher.id, publisher);
    const gone = data.unpublished !== undefined ? data.unpublished : data.leaving;
    if (gone !== undefined && gone !== 'ok') {
      for (const id of feeds.keys())
        if (String(id) === String(gone))
          feeds.delete(id);
      if (currentFeed !== null && String(gone) === String(currentFeed))
        streamEnded();
    }
    if (currentFeed === null)
      subscribeToAFeed();
    if (currentFeed === null && data.videoroom === 'joined')
      setState('loading');
  }

  function subscribe(feed) {
    if (!janus)
      return;
    dropSubscriber();
    const mine = generation;
    currentFeed = feed;
    viewer.feed = feed;
    viewer.firstFrameAt = 0;
    viewer.subscribeAt = performance.now();
    setState('loading');
    janus.attach({
      plugin: VIDEOROOM,
      success(handle) {
        if (mine !== generation || currentFeed !== feed) {
          handle.detach();
          return;
        }
        subscriber = handle;
        handle.send({ message: joinMessage('subscriber', { streams: [{ feed }] }) });
      },
      error(cause) {
        viewer.lastError = { text: String(cause) };
        retryLater();
      },
      onmessage(message, jsep) {
        if (mine !== generation || subscriber === null)
          return;
        const data = message || {};
        if (data.error_code) {
          viewer.lastError = { code: data.error_code, text: data.error };
          if (REFUSALS.has(data.error_code)) {
            refuse();
          } else if (data.error_code === NO_SUCH_FEED) {
            // The feed went, or has not quite started: try again while the watcher still
            // knows of it, and when it hears of it again.
            dropSubscriber();
            setState('loading');
            resubscribeTimer = setTimeout(subscribeToAFeed, 1000);
          }
          return;
        }
        if (data.videoroom === 'event' && (data.left === 'ok' || data.unpublished !== undefined)) {
          streamEnded();
          return;
        }
        if (jsep) {
          const handle = subscriber;
          handle.createAnswer({
            jsep,
            tracks: [],
            success(answer) {
              handle.send({ message: { request: 'start', room }, jsep: answer });
            },
            error(cause) {
              viewer.lastError = { text: String(cause) };
              retryLater();
            },
          });
        }
      },
      onremotetrack(track, mid, on) {
        if (mine !== generation || track.kind !== 'video' || !on)
          return;
        // The track is announced again when its first packets unmute it: a new stream for the
        // same track would restart the element and blank a picture already shown.
        const shown = video.srcObject;
        if (shown && shown.getVideoTracks().includes(track))
          return;
        holdNoFrames(subscriber, track);
        video.srcObject = new MediaStream([track]);
        video.play().catch(() => {});
        watchFrames();
        watchStats(subscriber);
      },
      iceState(state) {
        // The server's side is gone for good: start over, as after a lost session.
        if (mine === generation && state === 'failed')
          retryLater();
      },
      oncleanup() {
        if (mine === generation && subscriber !== null && currentFeed === feed)
          streamEnded();
      },
    });
  }

  function join() {
    clearTimeout(retryTimer);
    refused = false;
    pinForm.hidden = true;
    if (roomText === '') {
      setState('refused', T.noRoom);
      return;
    }
    if (pin === '') {
      setState('refused', T.refused);
      pinForm.hidden = false;
      return;
    }
    const mine = ++generation;
    viewer.joinAt = performance.now();
    setState('connecting');
    janus = new Janus({
      server: serverUrl(),
      token: token || undefined,
      iceServers: [],
      // Well inside the media server's session timeout.
      keepAlivePeriod: 10000,
      success() {
        if (mine !== generation)
          return;
        janus.attach({
          plugin: VIDEOROOM,
          success(handle) {
            if (mine !== generation)
              return;
            handle.send({ message: joinMessage('publisher', { display: 'viewer' }) });
          },
          error(cause) {
            viewer.lastError = { text: String(cause) };
            if (isRefusal(cause))
              refuse();
            else
              retryLater();
          },
          onmessage(message) {
            if (mine === generation)
              onWatcherMessage(message);
          },
        });
      },
      error(cause) {
        viewer.lastError = { text: String(cause) };
        if (mine !== generation)
          return;
        if (isRefusal(cause))
          refuse();
        else
          retryLater();
      },
    });
  }

  // ---- controls -------------------------------------------------------------------------------
  pinForm.addEventListener('submit', (event) => {
    event.preventDefault();
    pin = pinInput.value;
    leave();
    join();
  });

  el('fullscreen').addEventListener('click', () => {
    if (document.fullscreenElement)
      document.exitFullscreen().catch(() => {});
    else if (box.requestFullscreen)
      box.requestFullscreen().catch(() => {});
  });

  function start() {
    applyTexts();
    if (!window.RTCPeerConnection || !window.Janus || !('requestVideoFrameCallback' in HTMLVideoElement.prototype)) {
      setState('refused', T.unsupported);
      return;
    }
    Janus.init({
      debug: false,
      dependencies: Janus.useDefaultDependencies(),
      callback: join,
    });
  }

  start();
})();
