// Injected ahead of the page, after tap.js and clock.js, by the tests and
// the benchmark: each frame drawn, beside the picture's t (from clock.js)
// and the moment of the draw: the context frame being heard then, from the
// audio context's output timestamp. The tap's frames are numbered from its
// own first block, not from the context's start; a block reaches the page
// only after the context has played it, so the smallest lead of the
// context's frame over the tap's count at a block's arrival is where the
// tap's count sits on the context's clock, to within one 128-frame block.
// The feed's pulls are the program's audio buffer: their length is kept too.
// A sample is [the draw's performance.now(), t, the context frame heard].
// The browser's own timestamp is kept here, for a test that hands the page
// a false one.
(function() {
  var outputTimestamp = AudioContext.prototype.getOutputTimestamp;
  var sync = window.kettlemoorSync = {samples: [], offset: null, buffers: []}, context = null;
  var tap = window.kettlemoorTap, push = tap.blocks.push;
  tap.blocks.push = function(block) {
    if (context) {
      var lead = context.currentTime * context.sampleRate - (tap.frames + block[0].length);
      if (sync.offset === null || lead < sync.offset) sync.offset = lead;
    }
    return push.apply(this, arguments);
  };
  var connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function(target) {
    if (target instanceof AudioDestinationNode && !context) context = this.context;
    return connect.apply(this, arguments);
  };
  var createBuffer = BaseAudioContext.prototype.createBuffer;
  BaseAudioContext.prototype.createBuffer = function(channels, length) {
    if (sync.buffers.indexOf(length) < 0) sync.buffers.push(length);
    return createBuffer.apply(this, arguments);
  };
  var draw = WebGL2RenderingContext.prototype.drawElements;
  WebGL2RenderingContext.prototype.drawElements = function() {
    var now = performance.now();
    if (context && context.state == 'running') {
      var stamp = outputTimestamp.call(context);
      if (stamp.performanceTime > 0) {
        var heard = (stamp.contextTime + (now - stamp.performanceTime) / 1000) * context.sampleRate;
        sync.samples.push([now, window.kettlemoorClock.t, heard]);
      }
    }
    return draw.apply(this, arguments);
  };
})();
