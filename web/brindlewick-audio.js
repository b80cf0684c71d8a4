// The player's sound in the audio thread: blocks of stereo samples arrive from the
// page (the mixer's output, already in floats) and play in order; when none is
// waiting the output is silent.
class BrindlewickFeed extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];
    this.at = 0;
    this.port.onmessage = (e) => {
      if (e.data === 'stop') this.queue = [];
      else this.queue.push(e.data);
    };
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out.length > 1 ? out[1] : null;
    let i = 0;
    while (i < left.length && this.queue.length > 0) {
      const [l, r] = this.queue[0];
      const n = Math.min(left.length - i, l.length - this.at);
      left.set(l.subarray(this.at, this.at + n), i);
      if (right) right.set(r.subarray(this.at, this.at + n), i);
      i += n;
      this.at += n;
      if (this.at === l.length) {
        this.queue.shift();
        this.at = 0;
      }
    }
    return true;
  }
}

registerProcessor('brindlewick-feed', BrindlewickFeed);
