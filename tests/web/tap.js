// Injected ahead of the page by the tests and the benchmark: every node the
// page connects to its output is also connected to a recorder on the audio
// thread, which hands each 128-frame block to the page as it was played,
// in order. window.kettlemoorTap.take(from, count) gives frames as 16-bit
// stereo, base64; entry() the first frame of sound.
(function() {
  var source = 'class Tap extends AudioWorkletProcessor {' +
               '  process(inputs) {' +
               '    var input = inputs[0];' +
               '    if (input.length) this.port.postMessage([input[0].slice(), (input[1] || input[0]).slice()]);' +
               '    return true;' +
               '  }' +
               '}' +
               'registerProcessor("kettlemoor-tap", Tap);';
  var url = URL.createObjectURL(new Blob([source], {type: 'application/javascript'}));
  var tap = window.kettlemoorTap = {blocks: [], frames: 0, rate: 0};
  tap.take = function(from, count) {
    var out = new Int16Array(count * 2), n = 0, at = 0;
    for (var b = 0; b < tap.blocks.length && n < count; b++) {
      var block = tap.blocks[b], length = block[0].length;
      for (var i = 0; i < length && n < count; i++, at++) {
        if (at < from) continue;
        out[2 * n] = Math.max(-32768, Math.min(32767, Math.round(block[0][i] * 32768)));
        out[2 * n + 1] = Math.max(-32768, Math.min(32767, Math.round(block[1][i] * 32768)));
        n++;
      }
    }
    var bytes = new Uint8Array(out.buffer, 0, n * 4), text = '';
    for (var k = 0; k < bytes.length; k += 8192) {
      text += String.fromCharCode.apply(null, bytes.subarray(k, k + 8192));
    }
    return btoa(text);
  };
  // The first frame that is not silent, or 0 before there is one.
  tap.entry = function() {
    for (var b = 0, at = 0; b < tap.blocks.length; b++) {
      var block = tap.blocks[b];
      for (var i = 0; i < block[0].length; i++, at++) {
        if (block[0][i] != 0 || block[1][i] != 0) {
          return at;
        }
      }
    }
    return 0;
  };
  var connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function(target) {
    var result = connect.apply(this, arguments);
    if (target instanceof AudioDestinationNode && !this.kettlemoorTapped) {
      var node = this, context = this.context;
      node.kettlemoorTapped = true;
      tap.rate = context.sampleRate;
      context.audioWorklet.addModule(url).then(function() {
        var recorder = new AudioWorkletNode(context, 'kettlemoor-tap',
            {numberOfInputs: 1, numberOfOutputs: 0, channelCount: 2, channelCountMode: 'explicit'});
        recorder.port.onmessage = function(event) {
          tap.blocks.push(event.data);
          tap.frames += event.data[0].length;
        };
        connect.call(node, recorder);
      });
    }
    return result;
  };
})();
