// ormelt-host preview end to end, in Debian's headless Chromium driven by playwright-core: the page
// as a user sees it, every change keyed by the real module through the real host.
// Usage: node preview.test.mjs HOST_PROGRAM WORK_DIR [SAMPLE_VIDEO]
// Writes WORK_DIR/preview-fixture.png and, given the sample, WORK_DIR/preview.png and
// WORK_DIR/preview-compare.png as the README shows them.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { startHost as startPreview } from "./start_host.mjs";

const [hostProgram, workDir, sampleVideo] = process.argv.slice(2);
if (!hostProgram || !workDir) throw new Error("usage: node preview.test.mjs HOST_PROGRAM WORK_DIR");

const W = 160;
const H = 120;
const TRACK_NAMES = ["背景色R", "背景色G", "背景色B", "色差幅R", "色差幅G", "色差幅B",
                     "置換色R", "置換色G", "置換色B", "範囲閾値"];
const TRACK_DEFAULTS = [115, 115, 115, 30, 30, 30, 255, 0, 0, 20];
const CHECK_NAMES = ["2値表示", "2値反転"];
const TRACK_ENGLISH = ["red-key", "green-key", "blue-key", "red-tolerance", "green-tolerance",
                       "blue-tolerance", "replacement-red", "replacement-green", "replacement-blue",
                       "minimum-region"];
const CHECK_ENGLISH = ["show-mask", "invert-mask"];
// Where the minimum region's logarithmic slider stands for a value of 0 to 10240.
const regionPosition = (value) => Math.round(10240 * Math.log(value + 1) / Math.log(10241));

// The fixture, three frames: a backdrop of one colour; a 60 x 40 patch of the default background
// colour, keyed at the default settings; an object that moves 8 pixels a frame, holding a 3 x 3
// speck of the default colour, too small to be keyed.
const BACKDROP = [40, 160, 220];
const GREY = [115, 115, 115];
const OBJECT = [200, 60, 90];
const RED = [255, 0, 0];
const PATCH = { x: 10, y: 10, w: 60, h: 40 };
const objectAt = (frame) => ({ x: 80 + 8 * frame, y: 60, w: 50, h: 50 });
const inside = (r, x, y) => x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;

function fixtureColour(frame, x, y) {
  const object = objectAt(frame);
  if (inside({ x: object.x + 10, y: object.y + 10, w: 3, h: 3 }, x, y)) return GREY;
  if (inside(object, x, y)) return OBJECT;
  if (inside(PATCH, x, y)) return GREY;
  return BACKDROP;
}

function writeFixture(dir) {
  fs.mkdirSync(dir, { recursive: true });
  for (let frame = 0; frame < 3; ++frame) {
    const header = Buffer.from(`P6\n${W} ${H}\n255\n`);
    const pixels = Buffer.alloc(W * H * 3);
    for (let y = 0; y < H; ++y)
      for (let x = 0; x < W; ++x) pixels.set(fixtureColour(frame, x, y), 3 * (y * W + x));
    fs.writeFileSync(path.join(dir, `frame_${frame}.ppm`), Buffer.concat([header, pixels]));
  }
  return path.join(dir, "frame_%d.ppm");
}

function readPpm(file) {
  const data = fs.readFileSync(file);
  const match = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(data.subarray(0, 64).toString("latin1"));
  assert.ok(match, `${file} is not an 8-bit PPM`);
  return { w: Number(match[1]), h: Number(match[2]), rgb: data.subarray(match[0].length) };
}

let input;
let host;
let browser;
let page;

const startHost = (input, cwd, options = []) => startPreview(hostProgram, input, cwd, options);

// Stops the host as a user would, with Ctrl-C; it must end cleanly.
async function stopHost(child) {
  if (child.exitCode !== null) return;
  child.removeAllListeners("exit");
  const exited = new Promise((resolve) => child.on("exit", resolve));
  child.kill("SIGINT");
  assert.equal(await exited, 0, child.log);
}

// Waits that allow for a busy or small machine: each is a bound on a hang, not a speed target.
const PATIENCE_MS = 180000;

async function openPage(address, viewport) {
  const opened = await browser.newPage({ viewport });
  opened.setDefaultTimeout(PATIENCE_MS);
  opened.on("pageerror", (error) => { throw error; });
  await opened.goto(address);
  await opened.waitForSelector("body[data-ready='1']");
  return opened;
}

// The frame on the page, as the browser decoded it.
async function shownPixels() {
  return page.evaluate(() => {
    const canvas = document.getElementById("frame");
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    const rgb = [];
    for (let i = 0; i < data.length; i += 4) rgb.push(data[i], data[i + 1], data[i + 2]);
    return { w: canvas.width, h: canvas.height, rgb };
  });
}
const pixel = (image, x, y) => Array.from(image.rgb.slice(3 * (y * image.w + x), 3 * (y * image.w + x) + 3));

const revision = () => page.evaluate(() => Number(document.body.dataset.revision || 0));

// Does `action` and waits until the page shows the image the host keyed for it.
async function andWaitForImage(action) {
  const before = await revision();
  await action();
  await page.waitForFunction((n) => Number(document.body.dataset.revision) > n &&
                                    !document.body.dataset.busy, before);
}

// A slider's value; a logarithmic slider's position stands for the value it carries beside it.
const trackValues = () => page.evaluate(() =>
  Array.from(document.querySelectorAll("#controls input[type=range]"),
             (e) => Number(e.dataset.logarithmic ? e.dataset.value : e.value)));

// Where pixel (x, y) of the frame is on the page.
async function pointOf(x, y) {
  const box = await page.locator("#frame").boundingBox();
  const scale = box.width / W;
  return { x: (x + 0.5) * scale, y: (y + 0.5) * scale };
}

before(async () => {
  input = writeFixture(path.join(workDir, "input"));
  for (const f of fs.readdirSync(workDir)) if (f.startsWith("keyed_")) fs.rmSync(path.join(workDir, f));
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  let address;
  ({ child: host, address } = await startHost(input, workDir));
  page = await openPage(address, { width: 1180, height: 760 });
});

after(async () => {
  if (browser) await browser.close();
  if (host) await stopHost(host);
});

test("the settings window lists the filter's track bars and check boxes, in table order", async () => {
  const tracks = await page.$$eval("#controls label.track", (labels) => labels.map((label) => ({
    name: label.querySelector(".name").textContent,
    value: ((slider) => Number(slider.dataset.logarithmic ? slider.dataset.value : slider.value))(
      label.querySelector("input[type=range]")),
    min: Number(label.querySelector("input[type=range]").min),
    max: Number(label.querySelector("input[type=range]").max),
    number: Number(label.querySelector("input[type=number]").value),
  })));
  assert.deepEqual(tracks.map((t) => t.name), TRACK_NAMES);
  assert.deepEqual(tracks.map((t) => t.value), TRACK_DEFAULTS);
  assert.deepEqual(tracks.map((t) => t.number), TRACK_DEFAULTS);
  assert.deepEqual(tracks.map((t) => t.min), Array(10).fill(0));
  assert.deepEqual(tracks.map((t) => t.max), [...Array(9).fill(255), 10240]);
  const checks = await page.$$eval("#controls label.check", (labels) => labels.map((label) => ({
    name: label.querySelector(".name").textContent,
    on: label.querySelector("input").checked,
  })));
  assert.deepEqual(checks, CHECK_NAMES.map((name) => ({ name, on: false })));
});

test("each setting shows its English name and meaning beside its name, and the colours as swatches", async () => {
  const tracks = await page.$$eval("#controls label.track", (labels) => labels.map((label) => ({
    english: label.querySelector(".english").textContent,
    title: label.querySelector("input[type=range]").title,
    aria: label.querySelector("input[type=number]").getAttribute("aria-label"),
    swatch: label.querySelector(".swatch") ? label.querySelector(".swatch").dataset.colour : null,
  })));
  assert.deepEqual(tracks.map((t) => t.english), TRACK_ENGLISH);
  assert.match(tracks[3].title, /^how far a pixel's red may lie from the key colour's and still be keyed \(0-255, default 30\)$/);
  assert.match(tracks[9].title, /^smallest region .* \(0-10240, default 20\); the slider is logarithmic$/);
  assert.equal(tracks[9].aria, "minimum-region (範囲閾値)");
  const key = "#" + TRACK_DEFAULTS.slice(0, 3).map((v) => v.toString(16).padStart(2, "0")).join("");
  assert.deepEqual(tracks.map((t) => t.swatch), [key, key, key, null, null, null, "#ff0000", "#ff0000", "#ff0000", null]);
  const checks = await page.$$eval("#controls label.check", (labels) => labels.map((label) => ({
    english: label.querySelector(".english").textContent, title: label.title })));
  assert.deepEqual(checks.map((c) => c.english), CHECK_ENGLISH);
  assert.match(checks[0].title, /black and white mask/);
});

test("the main window shows the frame keyed with the defaults, and the trace lines", async () => {
  const image = await shownPixels();
  assert.deepEqual([image.w, image.h], [W, H]);
  assert.deepEqual(pixel(image, 30, 30), RED, "the grey patch is keyed");
  assert.deepEqual(pixel(image, 91, 71), GREY, "the speck is below the range threshold");
  assert.deepEqual(pixel(image, 2, 2), BACKDROP);
  const trace = await page.textContent("#trace");
  assert.match(trace, /^010, 010 => 2400$/m);
  assert.match(trace, /^閾値内$/m);
});

test("moving a slider keys the frame again with the new value", async () => {
  await andWaitForImage(async () => {
    await page.focus("#track-9");
    await page.keyboard.press("End");
  });
  assert.equal(await page.inputValue("#track-number-9"), "10240");
  assert.deepEqual(pixel(await shownPixels(), 30, 30), GREY, "2400 pixels are below 10240");

  await andWaitForImage(() => page.fill("#track-number-9", "20").then(() => page.press("#track-number-9", "Tab")));
  assert.equal(await page.inputValue("#track-9"), String(regionPosition(20)), "the logarithmic slider stands at 20");
  assert.deepEqual(pixel(await shownPixels(), 30, 30), RED);

  // Half way along, the minimum region's slider stands at a hundred pixels, not five thousand;
  // a plain arrow steps its value by one.
  await andWaitForImage(() => page.fill("#track-9", "5120"));
  assert.equal(await page.inputValue("#track-number-9"), "100");
  await page.focus("#track-9");
  await andWaitForImage(() => page.keyboard.press("ArrowRight"));
  assert.equal(await page.inputValue("#track-number-9"), "101");
  await andWaitForImage(() => page.fill("#track-number-9", "20").then(() => page.press("#track-number-9", "Tab")));
});

test("a double-click picks the colour under the pointer and the next image is keyed with it", async () => {
  await andWaitForImage(async () => {
    const point = await pointOf(150, 5);
    await page.locator("#frame").dblclick({ position: point });
  });
  assert.deepEqual((await trackValues()).slice(0, 3), BACKDROP);
  assert.deepEqual(await page.$$eval("#controls input[type=number]", (e) => e.slice(0, 3).map((n) => Number(n.value))),
                   BACKDROP);
  const image = await shownPixels();
  assert.deepEqual(pixel(image, 2, 2), RED, "the backdrop is keyed now");
  assert.deepEqual(pixel(image, 30, 30), GREY, "the grey patch no longer is");
  assert.match(await page.textContent("#trace"), /^frame:\[0\] {2}x:150 {2}y:5 {2}=> \(40, 160, 220\) {2}\S+$/m);
  assert.equal(await page.getAttribute("#swatch-0", "data-colour"), "#28a0dc", "the key colour's swatch");
  await page.waitForFunction(() => / --track red-key=40 --track green-key=160 --track blue-key=220( |$)/
    .test(document.getElementById("settings-command").textContent), null, { timeout: PATIENCE_MS });
  await page.screenshot({ path: path.join(workDir, "preview-fixture.png") });
});

test("the input toggle shows the frame as it goes in", async () => {
  await page.check("#show-input");
  await page.waitForFunction(() => document.body.dataset.view === "input");
  assert.deepEqual(pixel(await shownPixels(), 2, 2), BACKDROP);
  await page.uncheck("#show-input");
  await page.waitForFunction(() => document.body.dataset.view === "output");
  assert.deepEqual(pixel(await shownPixels(), 2, 2), RED);
});

test("the binary display check box gives a black and white mask", async () => {
  await andWaitForImage(() => page.check("#check-0"));
  const image = await shownPixels();
  for (let y = 0; y < H; ++y)
    for (let x = 0; x < W; ++x) {
      const want = fixtureColour(0, x, y) === BACKDROP ? [0, 0, 0] : [255, 255, 255];
      assert.deepEqual(pixel(image, x, y), want, `pixel ${x},${y}`);
    }
});

test("the frame slider moves through the input", async () => {
  await andWaitForImage(async () => {
    await page.focus("#frame-slider");
    await page.keyboard.press("End");
  });
  assert.equal(await page.inputValue("#frame-number"), "2");
  const image = await shownPixels();
  assert.deepEqual(pixel(image, 80 + 16 + 45, 80), [255, 255, 255], "the object has moved right");
  assert.deepEqual(pixel(image, 82, 80), [0, 0, 0], "and left backdrop behind");
});

test("the whole input runs into the named file, with its command line shown", async () => {
  await page.fill("#output-name", "keyed_%d.ppm");
  await page.click("#export-button");
  await page.waitForFunction(() => ["done", "failed"].includes(document.body.dataset.export));
  assert.equal(await page.textContent("#export-status"), "Written to keyed_%d.ppm.");
  const command = await page.textContent("#command");
  assert.match(command, / run \S+frame_%d\.ppm keyed_%d\.ppm --track red-key=40 --track green-key=160 --track blue-key=220 --check show-mask=on$/m);
  // The run keyed the last frame as the page shows it.
  const written = readPpm(path.join(workDir, "keyed_3.ppm"));
  const shown = await shownPixels();
  assert.deepEqual([written.w, written.h], [W, H]);
  assert.deepEqual(Array.from(written.rgb), shown.rgb);

  await page.click("#export-button");
  await page.waitForFunction(() => /exists already/.test(document.getElementById("export-status").textContent));
});

test("the settings go back with undo and to the defaults, into a file and back; a bad file changes nothing", async () => {
  const serverValues = () => page.evaluate(() => fetch("/api/state").then((r) => r.json())
    .then((s) => ({ tracks: s.tracks.map((t) => t.value), checks: s.checks.map((c) => c.value) })));
  const checkValues = () => page.$$eval("#controls input[type=checkbox]", (e) => e.map((b) => (b.checked ? 1 : 0)));
  const before = await trackValues();
  await andWaitForImage(() => page.fill("#track-number-9", "500").then(() => page.press("#track-number-9", "Tab")));
  await page.waitForFunction(() => / --track minimum-region=500( |$)/.test(document.getElementById("settings-command").textContent));
  assert.match(await page.textContent("#settings-command"), /^\S+ run \S+frame_%d\.ppm keyed_%d\.ppm --track red-key=40 /);

  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#save-settings")]);
  assert.equal(download.suggestedFilename(), "ormelt-settings.json");
  const saved = JSON.parse(fs.readFileSync(await download.path(), "utf8"));
  const afterChange = await trackValues();
  assert.deepEqual(saved, {
    ormelt_settings: 1,
    filter: await page.evaluate(() => state.filter),
    tracks: Object.fromEntries(TRACK_NAMES.map((name, i) => [name, afterChange[i]])),
    checks: Object.fromEntries(CHECK_NAMES.map((name, i) => [name, i === 0])),
  });

  await andWaitForImage(() => page.click("#undo"));
  assert.deepEqual(await trackValues(), before, "undo goes back to the settings before");
  await andWaitForImage(() => page.click("#defaults"));
  assert.deepEqual(await trackValues(), TRACK_DEFAULTS);
  assert.deepEqual(await checkValues(), [0, 0]);
  assert.deepEqual(await serverValues(), { tracks: TRACK_DEFAULTS, checks: [0, 0] });

  const load = (name, text) => page.setInputFiles("#settings-file",
    { name, mimeType: "application/json", buffer: Buffer.from(text) });
  const withTracks = (more) => JSON.stringify({ ...saved, tracks: { ...saved.tracks, ...more } });
  const withoutReversal = { ...saved.checks };
  delete withoutReversal["2値反転"];
  const bad = [
    ["not JSON", "{", /the file is not JSON/],
    ["a list", "[]", /no settings saved by this preview/],
    ["another filter", JSON.stringify({ ...saved, filter: "Other" }), /are for "Other"/],
    ["a value out of range", withTracks({ 範囲閾値: 10241 }), /範囲閾値 must be a whole number from 0 to 10240, not 10241/],
    ["a fraction", withTracks({ 背景色R: 1.5 }), /背景色R must be a whole number/],
    ["a number as text", withTracks({ 背景色G: "7" }), /背景色G must be a whole number/],
    ["an unknown track bar", withTracks({ ガンマ: 1 }), /has no track bar "ガンマ"/],
    ["a missing check box", JSON.stringify({ ...saved, checks: withoutReversal }), /lacks the check box 2値反転/],
    ["a check box as a number", JSON.stringify({ ...saved, checks: { ...saved.checks, "2値表示": 1 } }), /2値表示 must be true or false/],
    ["an unknown entry", JSON.stringify({ ...saved, script: "alert(1)" }), /unknown entry "script"/],
  ];
  const shownRevision = await revision();
  for (const [what, text, message] of bad) {
    await page.evaluate(() => { document.getElementById("settings-message").textContent = ""; });
    await load(what + ".json", text);
    await page.waitForFunction(() => document.getElementById("settings-message").textContent !== "");
    assert.match(await page.textContent("#settings-message"), message, what);
    assert.match(await page.textContent("#settings-message"), /^Not loaded: /, what);
    assert.deepEqual(await trackValues(), TRACK_DEFAULTS, what);
  }
  assert.equal(await revision(), shownRevision, "nothing was keyed");

  await andWaitForImage(() => load("ormelt-settings.json", JSON.stringify(saved)));
  assert.equal(await page.textContent("#settings-message"), "Loaded ormelt-settings.json.");
  assert.deepEqual(await trackValues(), afterChange);
  assert.deepEqual(await serverValues(), { tracks: afterChange, checks: [1, 0] });
});

test("arrow keys step a slider, ten steps with Shift, and move through the frames", async () => {
  const frameNow = () => page.evaluate(() => fetch("/api/state").then((r) => r.json()).then((s) => s.frame));
  const steps = [
    ["#track-3", "Shift+ArrowRight", 3, 40],
    ["#track-3", "ArrowLeft", 3, 39],
    ["#track-3", "Shift+ArrowDown", 3, 29],
    ["#track-9", "Shift+ArrowRight", 9, 600],
    ["#track-9", "Shift+ArrowLeft", 9, 500],
  ];
  for (const [slider, key, index, value] of steps) {
    await page.focus(slider);
    await andWaitForImage(() => page.keyboard.press(key));
    assert.equal((await trackValues())[index], value, `${key} on ${slider}`);
    assert.equal(await page.inputValue(`#track-number-${index}`), String(value));
  }
  await andWaitForImage(() => page.keyboard.press("Control+z"));
  assert.equal((await trackValues())[9], 600, "undo takes back the last step");

  await page.evaluate(() => document.activeElement.blur());
  for (const [key, frame] of [["Home", 0], ["ArrowRight", 1], ["Shift+ArrowRight", 2], ["ArrowLeft", 1], ["Shift+ArrowLeft", 0], ["End", 2]]) {
    await andWaitForImage(() => page.keyboard.press(key));
    assert.equal(await page.inputValue("#frame-slider"), String(frame), key);
    assert.equal(await frameNow(), frame, key);
    assert.equal(await page.evaluate(() => document.body.dataset.shownFrame), String(frame));
  }
});

test("zoomed in and moved, the page gets the part in view, and a double-click still picks the pixel under the pointer", async () => {
  await andWaitForImage(() => page.keyboard.press("Home"));
  // Where frame pixel (x, y) is on the page, by the frame's edge.
  const pagePoint = async (x, y) => {
    const edge = await page.locator("#edge").boundingBox();
    return { x: edge.x + (x + 0.5) * edge.width / W, y: edge.y + (y + 0.5) * edge.height / H };
  };
  const target = { x: 35, y: 30 }; // in the grey patch
  let at = await pagePoint(target.x, target.y);
  await page.mouse.move(at.x, at.y);
  for (let i = 0; i < 3; ++i) await page.mouse.wheel(0, -100);
  await page.waitForFunction(() => !document.body.dataset.busy && document.getElementById("frame").width < 160);
  const moved = await pagePoint(target.x, target.y);
  assert.ok(Math.abs(moved.x - at.x) < 1 && Math.abs(moved.y - at.y) < 1, "the pixel under the pointer stays there");
  assert.equal(await page.textContent("#zoom-level"),
               await page.evaluate(() => Math.round(fitZoom() * 1.25 ** 3 * 100) + "%"), "three steps of 1.25");

  // Dragged 60 pixels left and 30 up, the frame follows.
  const view = await page.locator("#view").boundingBox();
  await page.mouse.move(view.x + view.width / 2, view.y + view.height / 2);
  await page.mouse.down();
  await page.mouse.move(view.x + view.width / 2 - 60, view.y + view.height / 2 - 30, { steps: 5 });
  await page.mouse.up();
  await page.waitForFunction(() => !document.body.dataset.busy);
  at = await pagePoint(target.x, target.y);
  assert.ok(Math.abs(at.x - (moved.x - 60)) < 1 && Math.abs(at.y - (moved.y - 30)) < 1, `moved to ${at.x}, ${at.y}`);
  const image = await shownPixels();
  assert.ok(image.w < W && image.h < H, `the part in view, ${image.w} x ${image.h}`);

  await andWaitForImage(() => page.mouse.dblclick(at.x, at.y));
  assert.match(await page.textContent("#trace"), /^frame:\[0\] {2}x:35 {2}y:30 {2}=> \(115, 115, 115\)/m);
  assert.deepEqual((await trackValues()).slice(0, 3), GREY);

  await page.keyboard.press("0");
  await page.waitForFunction(() => !document.body.dataset.busy && document.getElementById("frame").width === 160);
  assert.equal(await page.textContent("#zoom-level"), "fit");
});

// Runs ffmpeg; its standard output, as bytes.
function ffmpeg(args, cwd) {
  return execFileSync("ffmpeg", ["-v", "error", "-nostdin", "-y", ...args], { cwd, maxBuffer: 1 << 20 });
}

test("on a 4K frame that keys slowly, the page keeps what the user set last and delivers a double-click on the frame clicked", { timeout: 4 * PATIENCE_MS }, async () => {
  // Three frames of grey noise that the defaults key into many small regions, with a patch of a
  // colour of its own in each frame.
  const patch = { x: 200, y: 200, w: 400, h: 300 };
  const colours = ["0x2864c8", "0xc83228", "0x28c850"];
  const boxes = colours.map((c, n) =>
    `drawbox=x=${patch.x}:y=${patch.y}:w=${patch.w}:h=${patch.h}:color=${c}:t=fill:enable='eq(n\\,${n})'`);
  const clip = path.join(workDir, "slow_4k.mkv");
  ffmpeg(["-f", "lavfi", "-i", ["color=c=0x737373:s=3840x2160:r=5:d=0.6", "format=rgb24", "noise=alls=40:allf=t", ...boxes].join(","),
          "-c:v", "ffv1", "-pix_fmt", "bgr0", clip], workDir);
  const centre = { x: patch.x + patch.w / 2, y: patch.y + patch.h / 2 };
  const patchColours = ffmpeg(["-i", clip, "-vf", `crop=1:1:${centre.x}:${centre.y}`, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], workDir);
  const patchColour = (n) => Array.from(patchColours.subarray(3 * n, 3 * n + 3));

  const { child, address } = await startHost(clip, workDir);
  const slow = await openPage(address, { width: 1280, height: 820 });
  try {
    const hostState = () => slow.evaluate(() => fetch("/api/state").then((r) => r.json()));
    const idle = () => slow.waitForFunction(() => !document.body.dataset.busy, null, { timeout: PATIENCE_MS });
    const busy = () => slow.evaluate(() => document.body.dataset.busy === "1");

    // Each slider dragged from one end to the other and back, faster than the frame keys.
    for (const [index, max] of [[3, 255], [9, 10240]]) {
      for (const want of [max, 0]) {
        const box = await slow.locator(`#track-${index}`).boundingBox();
        const y = box.y + box.height / 2;
        const [from, to] = want === max ? [box.x + 2, box.x + box.width + 30] : [box.x + box.width - 2, box.x - 30];
        await slow.mouse.move(from, y);
        await slow.mouse.down();
        await slow.mouse.move(to, y, { steps: 15 });
        await slow.mouse.up();
        await idle();
        assert.equal(await slow.inputValue(`#track-${index}`), String(want), `slider ${index} let go at ${want}`);
        assert.equal(await slow.inputValue(`#track-number-${index}`), String(want));
        assert.equal((await hostState()).tracks[index].value, want, `the filter keyed ${want}`);
      }
    }

    // A box ticked while another frame is on its way.
    await slow.fill("#frame-number", "2");
    await slow.press("#frame-number", "Enter");
    assert.ok(await busy(), "frame 2 is on its way");
    await slow.check("#check-1");
    await idle();
    assert.equal(await slow.isChecked("#check-1"), true);
    let now = await hostState();
    assert.equal(now.checks[1].value, 1);
    assert.equal(now.frame, 2);
    await slow.uncheck("#check-1");
    await idle();

    // Frame 2 on screen, frame 1 asked for, and a double-click on frame 2's patch meanwhile.
    const frameBox = await slow.locator("#frame").boundingBox();
    const scale = frameBox.width / 3840;
    await slow.evaluate(() => {
      const slider = document.getElementById("frame-slider");
      slider.value = 1;
      slider.dispatchEvent(new Event("input"));
    });
    assert.ok(await busy(), "frame 1 is on its way");
    await slow.mouse.dblclick(frameBox.x + (centre.x + 0.5) * scale, frameBox.y + (centre.y + 0.5) * scale);
    await idle();
    now = await hostState();
    assert.deepEqual(now.tracks.slice(0, 3).map((t) => t.value), patchColour(2), "picked on frame 2, the one clicked");
    assert.deepEqual((await slow.$$eval("#controls input[type=range]", (e) => e.map((s) => Number(s.value)))).slice(0, 3),
                     patchColour(2));
    assert.equal(now.frame, 1, "then on to the frame asked for");
    assert.equal(await slow.evaluate(() => document.body.dataset.shownFrame), "1");
    assert.equal(await slow.textContent("#message"), "");
  } finally {
    await slow.close();
    await stopHost(child);
  }
});

test("a clip of pixels twice as wide as tall shows in its displayed shape, and a double-click picks the pixel under the pointer", async () => {
  const clip = path.join(workDir, "wide_pixels.mkv");
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=160x120:rate=5", "-frames:v", "1", "-vf", "setsar=2/1",
          "-c:v", "ffv1", "-pix_fmt", "bgr0", clip], workDir);
  const { child, address } = await startHost(clip, workDir);
  const wide = await openPage(address, { width: 1180, height: 760 });
  try {
    const edge = await wide.locator("#edge").boundingBox();
    assert.ok(Math.abs(edge.width / edge.height - 320 / 120) < 0.01, `shown ${edge.width} x ${edge.height}`);
    const frame = await wide.locator("#frame").boundingBox();
    assert.ok(Math.abs(frame.width - edge.width) < 1 && Math.abs(frame.height - edge.height) < 1);
    const before = await wide.evaluate(() => Number(document.body.dataset.revision));
    await wide.mouse.dblclick(edge.x + 100.5 * edge.width / 160, edge.y + 60.5 * edge.height / 120);
    await wide.waitForFunction((n) => Number(document.body.dataset.revision) > n && !document.body.dataset.busy, before);
    assert.match(await wide.textContent("#trace"), /^frame:\[0\] {2}x:100 {2}y:60 {2}=> /m);
    assert.match(await wide.textContent("#info"), /^160 × 120, pixels 2:1,/);
  } finally {
    await wide.close();
    await stopHost(child);
  }
});

// A noisy green backdrop, as a camera gives one: around (0, 174, 63), each channel off by up to 20
// either way (red held at 0), and one pixel in 200 of any colour at all; with a red block that
// the key must leave alone. The same numbers on every run.
const NOISY_OBJECT = { x: 100, y: 70, w: 50, h: 40 };
function writeNoisyGreen(dir) {
  fs.mkdirSync(dir, { recursive: true });
  let seed = 26;
  const random = () => { // mulberry32
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const upTo = (n) => Math.floor(random() * (n + 1));
  const colours = [];
  for (let y = 0; y < H; ++y)
    for (let x = 0; x < W; ++x) {
      if (inside(NOISY_OBJECT, x, y)) colours.push([200, 40, 40]);
      else if (upTo(199) === 0) colours.push([upTo(255), upTo(255), upTo(255)]);
      else colours.push([Math.max(0, upTo(40) - 20), 174 + upTo(40) - 20, 63 + upTo(40) - 20]);
    }
  const pixels = Buffer.alloc(W * H * 3);
  colours.forEach((c, i) => pixels.set(c, 3 * i));
  fs.writeFileSync(path.join(dir, "green_0.ppm"), Buffer.concat([Buffer.from(`P6\n${W} ${H}\n255\n`), pixels]));
  return { input: path.join(dir, "green_%d.ppm"), colours };
}

// What an area pick over `box` sets, worked out here apart from the host: per channel the median
// and the reach to the 2nd and 98th percentiles, each by nearest rank on the sorted values.
function areaKey(colours, box) {
  const key = [];
  const widths = [];
  for (let c = 0; c < 3; ++c) {
    const v = [];
    for (let y = box.y; y < box.y + box.h; ++y)
      for (let x = box.x; x < box.x + box.w; ++x) v.push(colours[y * W + x][c]);
    v.sort((a, b) => a - b);
    const rank = (p) => v[Math.max(1, Math.ceil((p * v.length) / 100)) - 1];
    key.push(rank(50));
    widths.push(Math.max(rank(50) - rank(2), rank(98) - rank(50)));
  }
  return [...key, ...widths];
}

test("a box dragged over a noisy backdrop picks its colour and widths and keys at least 99% of it, zoomed or not; undo takes each pick back", async () => {
  const { input: noisy, colours } = writeNoisyGreen(path.join(workDir, "noisy"));
  const { child, address } = await startHost(noisy, workDir);
  const green = await openPage(address, { width: 1180, height: 760 });
  try {
    const tracks = () => green.evaluate(() =>
      Array.from(document.querySelectorAll("#controls input[type=range]"),
                 (e) => Number(e.dataset.logarithmic ? e.dataset.value : e.value)));
    const serverTracks = () => green.evaluate(() => fetch("/api/state").then((r) => r.json())
      .then((s) => s.tracks.map((t) => t.value)));
    const afterImage = async (action) => {
      const before = await green.evaluate(() => Number(document.body.dataset.revision || 0));
      await action();
      await green.waitForFunction((n) => Number(document.body.dataset.revision) > n &&
                                         !document.body.dataset.busy, before);
    };
    // Drags from the centre of frame pixel `from` to that of `to`, Shift held when asked, and
    // gives back the box the page sent.
    const dragBox = async (from, to, shift) => {
      const edge = await green.locator("#edge").boundingBox();
      const view = await green.locator("#view").boundingBox();
      const at = (p) => ({ x: edge.x + (p.x + 0.5) * edge.width / W, y: edge.y + (p.y + 0.5) * edge.height / H });
      const a = at(from), b = at(to);
      for (const p of [a, b])
        assert.ok(p.x > view.x && p.x < view.x + view.width && p.y > view.y && p.y < view.y + view.height,
                  "both corners in view");
      let sent;
      await afterImage(async () => {
        const request = green.waitForRequest(/\/api\/pick-area\?/);
        if (shift) await green.keyboard.down("Shift");
        await green.mouse.move(a.x, a.y);
        await green.mouse.down();
        await green.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2, { steps: 4 });
        assert.equal(await green.isVisible("#pick-box"), true, "the rubber band shows while dragging");
        await green.mouse.move(b.x, b.y, { steps: 4 });
        await green.mouse.up();
        if (shift) await green.keyboard.up("Shift");
        sent = new URL((await request).url()).searchParams;
      });
      assert.equal(await green.isVisible("#pick-box"), false);
      return ["x", "y", "w", "h"].map((k) => Number(sent.get(k)));
    };

    await afterImage(() => green.check("#check-0")); // the mask: keyed pixels black
    // At fit: a box over the backdrop, top left.
    const first = { x: 4, y: 4, w: 56, h: 30 };
    assert.deepEqual(await dragBox({ x: 4, y: 4 }, { x: 59, y: 33 }, false), [4, 4, 56, 30]);
    const firstKey = areaKey(colours, first);
    assert.deepEqual((await tracks()).slice(0, 6), firstKey);
    assert.deepEqual((await serverTracks()).slice(0, 6), firstKey);
    const image = await green.evaluate(() => {
      const canvas = document.getElementById("frame");
      return { w: canvas.width, data: Array.from(canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data) };
    });
    assert.equal(image.w, W, "the whole frame, a canvas pixel a frame pixel");
    let backdrop = 0, keyedBackdrop = 0, keyedObject = 0;
    for (let y = 0; y < H; ++y)
      for (let x = 0; x < W; ++x) {
        const keyed = image.data[4 * (y * W + x)] === 0;
        if (inside(NOISY_OBJECT, x, y)) keyedObject += keyed ? 1 : 0;
        else { ++backdrop; keyedBackdrop += keyed ? 1 : 0; }
      }
    assert.ok(keyedBackdrop / backdrop >= 0.99, `keyed ${keyedBackdrop} of ${backdrop} backdrop pixels`);
    assert.equal(keyedObject, 0, "the object is left alone");
    // The command line shows what the pick set, as after a double-click.
    const shownValues = TRACK_DEFAULTS.slice(0, 6).map((d, i) => (firstKey[i] === d ? "" : `--track \\S+=${firstKey[i]} `)).join("");
    await green.waitForFunction((pattern) => new RegExp(pattern).test(document.getElementById("settings-command").textContent + " "),
                                shownValues);

    // Zoomed in on the centre: Shift+drag draws a box, mapped to the frame pixels under it.
    for (let i = 0; i < 3; ++i) await green.keyboard.press("+");
    await green.waitForFunction(() => !document.body.dataset.busy && document.getElementById("view").classList.contains("zoomed"));
    assert.deepEqual(await dragBox({ x: 75, y: 55 }, { x: 48, y: 38 }, true), [48, 38, 28, 18]);
    const secondKey = areaKey(colours, { x: 48, y: 38, w: 28, h: 18 });
    assert.deepEqual((await tracks()).slice(0, 6), secondKey);

    // Undo, twice: each pick taken back in turn, on the page and in the host.
    await afterImage(() => green.keyboard.press("Control+z"));
    assert.deepEqual((await tracks()).slice(0, 6), firstKey);
    await afterImage(() => green.click("#undo"));
    assert.deepEqual(await tracks(), TRACK_DEFAULTS);
    assert.deepEqual(await serverTracks(), TRACK_DEFAULTS);
  } finally {
    await green.close();
    await stopHost(child);
  }
});

test("listening on every address, the page works with the token in its address, and nothing works without it", async () => {
  const { child, address } = await startHost(input, workDir, ["--listen", "0.0.0.0"]);
  let tokenPage;
  try {
    const url = new URL(address);
    assert.match(url.searchParams.get("token") ?? "", /^[0-9a-f]{32,}$/, address);
    url.hostname = "127.0.0.1";
    tokenPage = await openPage(url.href, { width: 900, height: 700 });
    const before = await tokenPage.evaluate(() => Number(document.body.dataset.revision));
    await tokenPage.fill("#track-number-9", "10240");
    await tokenPage.press("#track-number-9", "Tab");
    await tokenPage.waitForFunction((n) => Number(document.body.dataset.revision) > n &&
                                           !document.body.dataset.busy, before);
    assert.equal(await tokenPage.textContent("#message"), "");
    assert.equal(await tokenPage.evaluate(() => fetch("/api/state").then((r) => r.status)), 403);
    const bare = await browser.newPage();
    try {
      assert.equal((await bare.goto(url.origin + "/")).status(), 403);
    } finally {
      await bare.close();
    }
  } finally {
    if (tokenPage) await tokenPage.close();
    await stopHost(child);
  }
});

test("a video: the bundled sample, keyed at the defaults, then picked on an object", { skip: !sampleVideo }, async () => {
  const { child, address } = await startHost(path.resolve(sampleVideo), workDir);
  const samplePage = await openPage(address, { width: 1280, height: 820 });
  try {
    const frames = await samplePage.getAttribute("#frame-slider", "max");
    assert.ok(Number(frames) > 10, `the sample has ${Number(frames) + 1} frames`);
    const before = await samplePage.evaluate(() => Number(document.body.dataset.revision));
    await samplePage.fill("#frame-number", "40");
    await samplePage.press("#frame-number", "Enter");
    await samplePage.waitForFunction((n) => Number(document.body.dataset.revision) > n &&
                                            !document.body.dataset.busy, before);
    assert.equal(await samplePage.inputValue("#frame-slider"), "40");
    await samplePage.screenshot({ path: path.join(workDir, "preview.png") });

    // The page gets the frame at the size it shows it, or with "Actual pixels" the part the box
    // holds, one frame pixel per screen pixel.
    const canvas = () => samplePage.evaluate(() => {
      const frame = document.getElementById("frame");
      const view = document.getElementById("view");
      return { w: frame.width, h: frame.height, shownW: frame.getBoundingClientRect().width,
               boxW: view.clientWidth, boxH: view.clientHeight };
    });
    const fitted = await canvas();
    assert.ok(fitted.w < 1280, `the frame came ${fitted.w} pixels wide`);
    assert.equal(fitted.w, Math.round(fitted.shownW));
    for (const tick of [true, false]) {
      const shown = await samplePage.evaluate(() => Number(document.body.dataset.revision));
      await samplePage.setChecked("#actual-pixels", tick);
      await samplePage.waitForFunction(() => !document.body.dataset.busy);
      const now = await canvas();
      if (tick) {
        assert.ok(now.w >= now.boxW && now.w <= now.boxW + 1 && now.h >= now.boxH && now.h <= now.boxH + 1,
                  `the part in view, ${now.w} x ${now.h} in a box of ${now.boxW} x ${now.boxH}`);
        assert.equal(now.shownW, now.w, "one frame pixel per screen pixel");
      } else {
        assert.deepEqual(now, fitted);
      }
      assert.equal(await samplePage.evaluate(() => Number(document.body.dataset.revision)), shown,
                   "showing the frame differently does not key it again");
    }

    // In frame 40 the orange box covers about 420..720 x 160..380 of the 1280 x 720 frame.
    const box = await samplePage.locator("#frame").boundingBox();
    const scale = box.width / 1280;
    const revision = await samplePage.evaluate(() => Number(document.body.dataset.revision));
    await samplePage.locator("#frame").dblclick({ position: { x: 600.5 * scale, y: 250.5 * scale } });
    await samplePage.waitForFunction((n) => Number(document.body.dataset.revision) > n &&
                                            !document.body.dataset.busy, revision);
    const [r, g, b] = await samplePage.$$eval("#controls input[type=range]",
                                              (e) => e.slice(0, 3).map((s) => Number(s.value)));
    assert.ok(r > 200 && g > 80 && g < 160 && b < 80, `picked ${r}, ${g}, ${b}: orange`);
    // Shown smaller than it is, a screen pixel covers more than one frame pixel.
    const [, x, y] = (await samplePage.textContent("#trace")).match(/^frame:\[40\]  x:(\d+)  y:(\d+)  => /m);
    assert.ok(Math.abs(x - 600) <= 1 && Math.abs(y - 250) <= 1, `picked at ${x}, ${y}`);

    // Compare: the input left of the line, the keyed frame right of it, the line dragged to cut
    // the orange box in two.
    await samplePage.check("#compare");
    await samplePage.waitForFunction(() => !document.body.dataset.busy &&
                                           !document.getElementById("compare-input").hidden);
    const view = await samplePage.locator("#view").boundingBox();
    const line = await samplePage.locator("#divider").boundingBox();
    await samplePage.mouse.move(line.x + line.width / 2, view.y + view.height / 2);
    await samplePage.mouse.down();
    await samplePage.mouse.move(view.x + view.width * 0.45, view.y + view.height / 2, { steps: 4 });
    await samplePage.mouse.up();
    const split = await samplePage.evaluate(() => {
      const at = (id) => {
        const canvas = document.getElementById(id);
        const x = Math.floor(600 * canvas.width / 1280);
        const y = Math.floor(250 * canvas.height / 720);
        return Array.from(canvas.getContext("2d").getImageData(x, y, 1, 1).data.slice(0, 3));
      };
      return { input: at("compare-input"), output: at("frame"), clip: document.getElementById("frame").style.clipPath,
               line: document.getElementById("divider").getBoundingClientRect().left -
                     document.getElementById("view").getBoundingClientRect().left };
    });
    assert.deepEqual(split.output, [255, 0, 0], "keyed with the picked colour");
    assert.ok(split.input[0] > 200 && split.input[2] < 80, `the input is orange there: ${split.input}`);
    assert.ok(Math.abs(split.line - view.width * 0.45) < 2, `the line at ${split.line}`);
    assert.match(split.clip, /^inset\(0px 0px 0px [\d.]+px\)$/);
    await samplePage.screenshot({ path: path.join(workDir, "preview-compare.png") });
  } finally {
    await samplePage.close();
    await stopHost(child);
  }
});
