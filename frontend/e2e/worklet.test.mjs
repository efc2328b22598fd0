import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { PRODUCT_DIR, servedBrowser } from './support.mjs';

describe('dictation worklet in Chromium', () => {
  const served = servedBrowser(PRODUCT_DIR);

  for (const rate of [48_000, 44_100]) {
    it(`renders one second at ${rate} Hz into ten 100 ms frames of 16 kHz PCM`, async () => {
      const page = await served.newPage();
      // Blocking the App keeps the page quiet; only the served worklet file matters here.
      await page.route(/\/assets\/index-[^/]+\.js$/, (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
      await page.goto(served.url);
      const result = await page.evaluate(async (sampleRate) => {
        const ctx = new OfflineAudioContext(1, sampleRate, sampleRate);
        await ctx.audioWorklet.addModule('/dictation-worklet.js');
        const node = new AudioWorkletNode(ctx, 'dictation-tap', {
          numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1],
        });
        const frames = [];
        let tenth;
        const ten = new Promise((r) => (tenth = r));
        node.port.onmessage = (e) => {
          frames.push({ bytes: e.data.pcm.byteLength, level: e.data.level, first: new Int16Array(e.data.pcm)[400] });
          if (frames.length === 10) tenth();
        };
        const source = ctx.createConstantSource();
        source.offset.value = 0.5;
        source.connect(node);
        const silent = ctx.createGain();
        silent.gain.value = 0;
        node.connect(silent).connect(ctx.destination);
        source.start();
        await ctx.startRendering();
        // Messages from the audio thread may still be on their way.
        await ten;
        return frames;
      }, rate);
      assert.equal(result.length, 10);
      for (const f of result) {
        assert.equal(f.bytes, 3_200);
        assert.ok(Math.abs(f.level - 0.5) < 1e-6, `level ${f.level}`);
        assert.equal(f.first, Math.trunc(0.5 * 32_767));
      }
      await page.close();
    });
  }
});
