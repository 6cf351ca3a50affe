"""An RTSP server for the network stream tests: GStreamer's RTSP server library serving the moving
test picture at a known rate, as H.264 on /h264 and as Motion JPEG on /mjpeg.

    rtsp_server.py [--port P] [--rate R] [--size WxH] [--frames N] [--pattern NAME]

Prints "port P" once it listens (P is the one the system gave when none or 0 is asked for), then
serves until it is killed. Each client gets a pipeline of its own; with --frames every client's
stream ends after N frames. The picture is videotestsrc's pattern NAME (smpte: colour bars, the
default; ball: a moving ball)."""
import argparse
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

ENCODERS = {
    "h264": "x264enc tune=zerolatency speed-preset=ultrafast key-int-max={rate} ! rtph264pay name=pay0 pt=96",
    "mjpeg": "jpegenc quality=80 ! rtpjpegpay name=pay0 pt=26",
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--rate", type=int, default=25)
    parser.add_argument("--size", default="320x240")
    parser.add_argument("--frames", type=int, default=-1)
    parser.add_argument("--pattern", default="smpte")
    options = parser.parse_args()
    Gst.init(None)
    width, height = options.size.split("x")
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(options.port))
    for path, encoder in ENCODERS.items():
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(
            f"( videotestsrc is-live=true pattern={options.pattern} num-buffers={options.frames} "
            f"! video/x-raw,format=I420,width={width},height={height},framerate={options.rate}/1 "
            f"! {encoder.format(rate=options.rate)} )")
        factory.set_shared(False)
        server.get_mount_points().add_factory("/" + path, factory)
    if server.attach(None) == 0:
        sys.exit("the RTSP server cannot listen")
    print("port", server.get_bound_port(), flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
