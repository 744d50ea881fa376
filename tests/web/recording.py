"""What the page played, as the tap (tap.js) recorded it, held against the
WAV: where the music entered, and every place it did not go on as the
song does, looping whole."""

import wave

FRAME = 4  # 16-bit stereo
BLOCK = 128  # the audio graph's block, in frames


def song_frames(path):
    """The WAV's frames as 16-bit stereo bytes (the shipped music and the
    fixtures compared here are that already)."""
    with wave.open(path) as song:
        assert song.getsampwidth() == 2 and song.getnchannels() == 2, path
        return song.getframerate(), song.readframes(song.getnframes())


def find(song, piece):
    """Where piece (a whole number of frames) lies in the song looped, or -1."""
    looped = song + song[:len(piece)]
    at = looped.find(piece)
    while at != -1 and at % FRAME:
        at = looped.find(piece, at + 1)
    return -1 if at == -1 else at // FRAME


def faults(recorded, song):
    """(entry, start, faults): the frame of the recording where sound
    begins, the song's frame it begins with, and each frame of the
    recording from which it no longer followed the song, with what it
    followed after (the song's frame, or -1 for none found)."""
    frames = len(recorded) // FRAME
    songFrames = len(song) // FRAME
    silent = bytes(FRAME)
    entry = next((i for i in range(frames) if recorded[i * FRAME:(i + 1) * FRAME] != silent), None)
    if entry is None:
        return None, None, []
    # A piece long enough to be found in one place only.
    piece = 1024
    found = []
    position = find(song, recorded[entry * FRAME:(entry + piece) * FRAME])
    start = position
    at = entry
    while at + BLOCK <= frames and position != -1:
        end = min(frames, at + 4096)
        length = end - at
        expected = (song + song)[position * FRAME:(position + length) * FRAME]
        got = recorded[at * FRAME:end * FRAME]
        if got == expected[:len(got)]:
            at = end
            position = (position + length) % songFrames
            continue
        # The first frame that differs, then where the song is found again.
        first = next(i for i in range(len(got) // FRAME)
                     if got[i * FRAME:(i + 1) * FRAME] != expected[i * FRAME:(i + 1) * FRAME])
        at += first
        position = (position + first) % songFrames
        resumed = -1
        for skip in range(0, 48000, BLOCK // 2):
            if at + skip + piece > frames:
                break
            resumed = find(song, recorded[(at + skip) * FRAME:(at + skip + piece) * FRAME])
            if resumed != -1:
                found.append((at, skip, resumed, position))
                at += skip
                position = resumed
                break
        if resumed == -1:
            found.append((at, None, -1, position))
            break
    return entry, start, found
