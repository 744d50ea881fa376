// Injected ahead of the page by the tests: the program's only vec4 uniform
// is time, set once a frame. window.kettlemoorClock.t is the music position
// of the last frame drawn and .frames the frames drawn so far; once .holdAt
// is set, every frame from the first with t at or past it is drawn at
// exactly that t, as the desktop's still at it is.
(function() {
  var clock = window.kettlemoorClock = {t: 0, frames: 0, holdAt: null, held: 0};
  function chosen(t) {
    clock.t = t;
    clock.frames++;
    if (clock.holdAt !== null && (clock.held || t >= clock.holdAt)) {
      clock.held++;
      t = clock.holdAt;
    }
    return t;
  }
  var prototype = WebGL2RenderingContext.prototype;
  var vector = prototype.uniform4fv;
  // Emscripten hands WebGL 2 its heap with an offset and a length.
  prototype.uniform4fv = function(location, values, offset) {
    var at = offset || 0, t = chosen(values[at + 1]);
    return vector.call(this, location, [t / 20, t, 2 * t, 3 * t]);
  };
  var single = prototype.uniform4f;
  prototype.uniform4f = function(location, x, y) {
    var t = chosen(y);
    return single.call(this, location, t / 20, t, 2 * t, 3 * t);
  };
})();
