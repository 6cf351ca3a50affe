"""An RTSP server for the network stream tests: GStreamer's RTSP server library serving the moving
test picture at a known rate, as H.264 on /h264 and as Motion JPEG on /mjpeg.

    rtsp_server.py [--port P] [--rate R] [--size WxH] [--frames N] [--pattern NAME] [--stamp]

Prints "port P" once it listens (P is the one the system gave when none or 0 is asked for), then
serves until it is killed. Each client gets a pipeline of its own; with --frames every client's
stream ends after N frames. The picture is videotestsrc's pattern NAME (smpte: colour bars, the
default; ball: a moving ball). With --stamp each picture instead carries the time it was made,
in microseconds of the system's real-time clock modulo 2**STAMP_BITS, as STAMP_BITS blocks of STAMP_BLOCK pixels
in its top rows (white for a 1, black for a 0, the lowest bit first), for a reader to measure
its delay (read_stamp reads it back from a BGR picture)."""
import argparse
import sys
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

ENCODERS = {
    "h264": "x264enc tune=zerolatency speed-preset=ultrafast key-int-max={rate} ! rtph264pay name=pay0 pt=96",
    "mjpeg": "jpegenc quality=80 ! rtpjpegpay name=pay0 pt=26",
}


STAMP_BITS = 40
STAMP_BLOCK = 16


def stamped_picture(width, height):
    """An I420 picture, grey, with the time drawn into its luma."""
    picture = bytearray([128]) * (width * height * 3 // 2)
    stamp = time.time_ns() // 1000 % (1 << STAMP_BITS)
    per_row = width // STAMP_BLOCK
    for bit in range(STAMP_BITS):
        value = 235 if stamp >> bit & 1 else 16
        top, left = bit // per_row * STAMP_BLOCK, bit % per_row * STAMP_BLOCK
        for row in range(top, top + STAMP_BLOCK):
            picture[row * width + left:row * width + left + STAMP_BLOCK] = bytes([value]) * STAMP_BLOCK
    return bytes(picture)


def read_stamp(image):
    """The time (microseconds, modulo 2**STAMP_BITS) a picture from --stamp was made, from its BGR
    pixels."""
    per_row = image.shape[1] // STAMP_BLOCK
    stamp = 0
    for bit in range(STAMP_BITS):
        centre = image[bit // per_row * STAMP_BLOCK + STAMP_BLOCK // 2, bit % per_row * STAMP_BLOCK + STAMP_BLOCK // 2]
        stamp |= (int(centre.mean()) > 128) << bit
    return stamp


def feed_stamps(media, width, height, rate):
    """Pushes a stamped picture into the media's source at its rate, until it no longer takes them."""
    source = media.get_element().get_by_name("source")

    def push():
        return source.emit("push-buffer", Gst.Buffer.new_wrapped(stamped_picture(width, height))) == Gst.FlowReturn.OK

    GLib.timeout_add(1000 // rate, push)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--rate", type=int, default=25)
    parser.add_argument("--size", default="320x240")
    parser.add_argument("--frames", type=int, default=-1)
    parser.add_argument("--pattern", default="smpte")
    parser.add_argument("--stamp", action="store_true")
    options = parser.parse_args()
    Gst.init(None)
    width, height = options.size.split("x")
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(options.port))
    caps = f"video/x-raw,format=I420,width={width},height={height},framerate={options.rate}/1"
    for path, encoder in ENCODERS.items():
        factory = GstRtspServer.RTSPMediaFactory()
        source = (f"appsrc name=source is-live=true format=time do-timestamp=true caps={caps}" if options.stamp else
                  f"videotestsrc is-live=true pattern={options.pattern} num-buffers={options.frames} ! {caps}")
        factory.set_launch(f"( {source} ! {encoder.format(rate=options.rate)} )")
        if options.stamp:
            factory.connect("media-configure",
                            lambda _, media: feed_stamps(media, int(width), int(height), options.rate))
        factory.set_shared(False)
        server.get_mount_points().add_factory("/" + path, factory)
    if server.attach(None) == 0:
        sys.exit("the RTSP server cannot listen")
    print("port", server.get_bound_port(), flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
