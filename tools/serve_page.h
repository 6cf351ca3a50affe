// The page of `tobrix serve`: a grid of every stream, fed by one Motion
// JPEG stream of all of them (a browser opens few connections to a server
// at once, far fewer than 32), labelled from /status.json, with the
// stream's actions. Nothing is fetched from anywhere else.
#pragma once

inline constexpr const char* kServePage = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>tobrix serve</title>
<style>
body { font: 14px sans-serif; margin: 12px; background: #222; color: #eee; }
#grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(320px, 1fr)); gap: 12px; }
.tile { background: #333; padding: 8px; border-radius: 4px; }
.tile img { width: 100%; background: #000; display: block; aspect-ratio: 4 / 3; object-fit: contain; }
.name { font-weight: bold; }
.figures, .note { font-size: 12px; color: #bbb; margin: 4px 0; overflow-wrap: anywhere; }
button { margin-right: 6px; }
#problem { color: #f88; }
</style>
</head>
<body>
<h1>tobrix serve</h1>
<p id="problem"></p>
<div id="grid"></div>
<script>
"use strict";
const token = new URLSearchParams(location.search).get("token");
const query = token ? "?token=" + encodeURIComponent(token) : "";
const headers = token ? { "Authorization": "Bearer " + token } : {};
// For scripts and tests: pictures shown a stream and their width.
window.tobrixView = { frames: {}, widths: {}, tiles: {} };
const view = window.tobrixView;

function tile(stream) {
  if (view.tiles[stream.id]) return view.tiles[stream.id];
  const element = document.createElement("div");
  element.className = "tile";
  element.id = "stream" + stream.id;
  element.innerHTML = '<div class="name"></div><img alt=""><div class="figures"></div>' +
    '<button class="grab">Grab PNG</button><button class="record">Record</button><div class="note"></div>';
  document.getElementById("grid").appendChild(element);
  const parts = {
    element, name: element.querySelector(".name"), img: element.querySelector("img"),
    figures: element.querySelector(".figures"), note: element.querySelector(".note"),
    record: element.querySelector(".record"), recording: false, frame: -1, loading: false, waiting: null,
  };
  parts.img.alt = stream.name;
  element.querySelector(".grab").onclick = () => act(stream.id, "grab/" + stream.id, parts);
  parts.record.onclick = () => act(stream.id, "record/" + stream.id + (parts.recording ? "/stop" : "/start"), parts);
  view.tiles[stream.id] = parts;
  view.frames[stream.id] = 0;
  view.widths[stream.id] = 0;
  return parts;
}

async function act(id, path, parts) {
  try {
    const response = await fetch("/" + path + query, { method: "POST", headers });
    const answer = await response.json();
    parts.note.textContent = response.ok ? answer.note : "failed: " + answer.error;
  } catch (error) {
    parts.note.textContent = "failed: " + error;
  }
  status();
}

function show(stream) {
  const parts = tile(stream);
  parts.name.textContent = "#" + stream.id + " " + stream.name;
  parts.figures.textContent = stream.width + "x" + stream.height + ", " + stream.rate.toFixed(2) + " fps (" +
    stream.measured_rate.toFixed(1) + " measured), " + stream.delivered + " delivered, " + stream.dropped +
    " dropped, " + stream.state;
  parts.recording = stream.recording !== null;
  parts.record.textContent = parts.recording ? "Stop recording" : "Record";
  if (parts.recording) parts.note.textContent = "recording into " + stream.recording.file + " (" +
    stream.recording.frames + " frames)";
  else if (stream.note) parts.note.textContent = stream.note;
}

async function status() {
  try {
    const response = await fetch("/status.json" + query, { headers });
    if (!response.ok) throw new Error("status " + response.status);
    const answer = await response.json();
    answer.streams.forEach(show);
    document.getElementById("problem").textContent = "";
  } catch (error) {
    document.getElementById("problem").textContent = "no status: " + error;
  }
}

// A stream's pictures are shown one at a time: one that comes while the one
// before still loads waits, in place of any that waited before it.
function picture(id, frame, bytes) {
  const parts = view.tiles[id];
  if (!parts || frame === parts.frame) return;
  parts.frame = frame;
  if (parts.loading) parts.waiting = bytes;
  else load(id, parts, bytes);
}

function load(id, parts, bytes) {
  parts.loading = true;
  const url = URL.createObjectURL(new Blob([bytes], { type: "image/jpeg" }));
  const img = parts.img;
  img.onload = img.onerror = (event) => {
    URL.revokeObjectURL(url);
    parts.loading = false;
    if (event.type === "load") {
      view.frames[id] += 1;
      view.widths[id] = img.naturalWidth;
    }
    const waiting = parts.waiting;
    parts.waiting = null;
    if (waiting) load(id, parts, waiting);
  };
  img.src = url;
}

// Reads the multipart stream: a part's head up to its blank line, then
// Content-Length bytes of JPEG.
async function watch() {
  const ends = new TextEncoder().encode("\r\n\r\n");
  for (;;) {
    try {
      const response = await fetch("/streams.mjpg" + query, { headers });
      if (!response.ok) throw new Error("status " + response.status);
      const reader = response.body.getReader();
      let buffer = new Uint8Array(0);
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        const joined = new Uint8Array(buffer.length + value.length);
        joined.set(buffer);
        joined.set(value, buffer.length);
        buffer = joined;
        for (;;) {
          let head = -1;
          for (let i = 0; i + 4 <= buffer.length; ++i)
            if (buffer[i] === ends[0] && buffer[i + 1] === ends[1] && buffer[i + 2] === ends[2] && buffer[i + 3] === ends[3]) {
              head = i;
              break;
            }
          if (head < 0) break;
          const fields = {};
          new TextDecoder().decode(buffer.subarray(0, head)).split("\r\n").forEach((line) => {
            const colon = line.indexOf(":");
            if (colon > 0) fields[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
          });
          const length = parseInt(fields["content-length"], 10);
          const start = head + 4;
          if (!(length >= 0)) throw new Error("a part without its length");
          if (buffer.length < start + length + 2) break;
          picture(parseInt(fields["x-stream"], 10), parseInt(fields["x-frame"], 10), buffer.slice(start, start + length));
          buffer = buffer.slice(start + length + 2);
        }
      }
    } catch (error) {
      document.getElementById("problem").textContent = "no pictures: " + error;
    }
    await new Promise((resume) => setTimeout(resume, 1000));
  }
}

status().then(watch);
setInterval(status, 1000);
</script>
</body>
</html>
)page";
