// The preview's frei0r panel in Debian's headless Chromium: the plug-in's parameters with their
// explanations, the regions view, a whole run into transparent images whose alpha is the mask,
// the FFmpeg and melt command lines the panel shows, run by sh, giving the host's frames, the
// matte and the frame over a colour, and a box dragged with the plug-in in use.
// Usage: node frei0r.test.mjs HOST_PROGRAM WORK_DIR
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { startHost as startPreview } from "./start_host.mjs";

const [hostProgram, workDir] = process.argv.slice(2);
if (!hostProgram || !workDir) throw new Error("usage: node frei0r.test.mjs HOST_PROGRAM WORK_DIR");

// A backdrop with an object on it, and in the object a speck of backdrop too small to key.
const W = 160;
const H = 120;
const FRAMES = 2;
const BACKDROP = [40, 160, 220];
const OBJECT = [200, 60, 90];
const objectBox = { x: 40, y: 30, w: 50, h: 50 };
const speck = { x: 60, y: 50, w: 3, h: 3 };
const inside = (r, x, y) => x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
const keyed = (x, y) => !inside(objectBox, x, y);
const colourAt = (x, y) => (inside(speck, x, y) || keyed(x, y) ? BACKDROP : OBJECT);
const PATIENCE_MS = 180000;
// A sanitized build's plug-in needs the sanitizers' runtime loaded first in FFmpeg and melt.
const preload = process.env.ORMELT_SANITIZER_PRELOAD;
const programEnv = preload
  ? { ...process.env, LD_PRELOAD: preload, ASAN_OPTIONS: "detect_leaks=0:abort_on_error=1" }
  : process.env;

let host;
let browser;
let page;

function writeFixture(dir) {
  fs.mkdirSync(dir, { recursive: true });
  for (let frame = 0; frame < FRAMES; ++frame) {
    const header = Buffer.from(`P6\n${W} ${H}\n255\n`);
    const pixels = Buffer.alloc(W * H * 3);
    for (let y = 0; y < H; ++y) for (let x = 0; x < W; ++x) pixels.set(colourAt(x, y), 3 * (y * W + x));
    fs.writeFileSync(path.join(dir, `frame_${frame}.ppm`), Buffer.concat([header, pixels]));
  }
  return path.join(dir, "frame_%d.ppm");
}

function ffmpeg(args) {
  return execFileSync("ffmpeg", ["-v", "error", "-nostdin", "-y", ...args], { cwd: workDir, maxBuffer: 1 << 24 });
}
const rgba = (name) => ffmpeg(["-i", name, "-f", "rawvideo", "-pix_fmt", "rgba", "-"]);
const hasProgram = (name) => {
  try { execFileSync("sh", ["-c", `command -v ${name}`]); return true; } catch { return false; }
};

const startHost = (input) => startPreview(hostProgram, input, workDir);

// Waits until the panel shows what the host made for the values on the page now.
async function andWaitForPanel(action) {
  const before = await page.evaluate(() => Number(document.body.dataset.frei0r || 0));
  await action();
  await page.waitForFunction((n) => Number(document.body.dataset.frei0r || 0) > n, before);
  await page.waitForFunction(() => document.getElementById("frei0r-view").complete);
}

// The panel's image, as the browser decoded it.
const viewPixels = () => page.evaluate(() => {
  const img = document.getElementById("frei0r-view");
  const canvas = document.createElement("canvas");
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const context = canvas.getContext("2d");
  context.drawImage(img, 0, 0);
  return { w: canvas.width, data: Array.from(context.getImageData(0, 0, canvas.width, canvas.height).data) };
});
const at = (image, x, y) => image.data.slice(4 * (y * image.w + x), 4 * (y * image.w + x) + 4);

before(async () => {
  fs.mkdirSync(workDir, { recursive: true });
  for (const f of fs.readdirSync(workDir)) if (/^(alpha|shell)_/.test(f)) fs.rmSync(path.join(workDir, f));
  const input = writeFixture(path.join(workDir, "input"));
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  let address;
  ({ child: host, address } = await startHost(input));
  page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.setDefaultTimeout(PATIENCE_MS);
  page.on("pageerror", (error) => { throw error; });
  await page.goto(address);
  await page.waitForSelector("body[data-ready='1']");
  await page.waitForSelector("#frei0r-panel:not([hidden])");
});

after(async () => {
  if (browser) await browser.close();
  if (host && host.exitCode === null) {
    host.removeAllListeners("exit");
    const exited = new Promise((resolve) => host.on("exit", resolve));
    host.kill("SIGINT");
    assert.equal(await exited, 0, host.log);
  }
});

test("the panel lists the plug-in's parameters in its order, each with its explanation", async () => {
  const described = execFileSync(hostProgram, ["info", "--filter", "frei0r"]).toString()
    .split("\n").filter((line) => /^ {2}\d+ {2}/.test(line)).length;
  const rows = await page.$$eval("#frei0r-params label", (labels) => labels.map((l) => ({
    text: l.textContent, title: l.title, explanation: l.nextElementSibling.nextElementSibling.textContent })));
  assert.equal(rows.length, described);
  assert.equal(rows[0].text, "0  Key colour");
  const island = rows.find((row) => row.text === "7  Minimum island");
  assert.match(island.explanation, /0 to 1 stands for 0 \(none\) to 10240 pixels/);
  assert.equal(island.title, island.explanation);
  for (const row of rows) assert.ok(row.explanation.length > 10, row.text);
});

test("the regions view shows the keyed backdrop in the replacement colour, the speck apart", async () => {
  await andWaitForPanel(() => page.fill("#frei0r-param-0", "#28a0dc"));
  await andWaitForPanel(() => page.selectOption("#frei0r-view-mode", "regions"));
  const regions = await viewPixels();
  assert.equal(regions.w, W);
  assert.deepEqual(at(regions, 5, 5), [255, 0, 0, 255]);
  assert.notDeepEqual(at(regions, speck.x + 1, speck.y + 1), at(regions, 5, 5));
  assert.notDeepEqual(at(regions, objectBox.x + 2, objectBox.y + 2), at(regions, 5, 5));
  await andWaitForPanel(() => page.selectOption("#frei0r-view-mode", "as-set"));
});

test("a whole run into transparent PNG images has the mask as alpha", async () => {
  await andWaitForPanel(async () => {
    await page.fill("#frei0r-param-6", "transparent");
    await page.press("#frei0r-param-6", "Tab");
  });
  const shown = await viewPixels();
  assert.equal(at(shown, 5, 5)[3], 0);
  assert.equal(at(shown, objectBox.x + 2, objectBox.y + 2)[3], 255);
  await page.check("#frei0r-use");
  await page.fill("#output-name", "alpha_%d.png");
  await page.click("#export-button");
  await page.waitForFunction(() => ["done", "failed"].includes(document.body.dataset.export));
  assert.equal(await page.textContent("#export-status"), "Written to alpha_%d.png.");
  const alpha = ffmpeg(["-i", "alpha_%d.png", "-vf", "alphaextract", "-f", "rawvideo", "-pix_fmt", "gray", "-"]);
  const mask = Buffer.alloc(W * H * FRAMES);
  for (let f = 0; f < FRAMES; ++f)
    for (let y = 0; y < H; ++y) for (let x = 0; x < W; ++x) mask[f * W * H + y * W + x] = keyed(x, y) ? 0 : 255;
  assert.ok(alpha.equals(mask), "the alpha of every frame is the mask");
});

test("the FFmpeg and melt lines shown give the frames of the run, run by sh", async () => {
  await andWaitForPanel(() => page.fill("#output-name", "shell_%d.png"));
  const expected = rgba("alpha_%d.png");
  const lines = { ffmpeg: await page.textContent("#frei0r-ffmpeg"), melt: await page.textContent("#frei0r-melt") };
  assert.match(lines.ffmpeg, /ffmpeg -i \S+frame_%d\.ppm -vf 'frei0r=ormelt:#28a0dc\|[^']*\|transparent' -pix_fmt rgba shell_%d\.png$/);
  assert.match(lines.melt, /melt avformat:\S+ -filter frei0r\.ormelt '0=#28a0dc' 6=transparent -consumer avformat:shell_%d\.png /);
  for (const [program, line] of Object.entries(lines)) {
    if (program === "melt" && !hasProgram("melt")) continue;
    for (const f of fs.readdirSync(workDir)) if (f.startsWith("shell_")) fs.rmSync(path.join(workDir, f));
    execFileSync("sh", ["-c", line + " </dev/null"], { cwd: workDir, stdio: ["ignore", "ignore", "pipe"], env: programEnv });
    assert.ok(rgba("shell_%d.png").equals(expected), program + " gives the host's frames");
  }
});

test("the matte shows keyed black and kept white; over a colour, the keyed part takes it", async () => {
  await andWaitForPanel(() => page.selectOption("#frei0r-view-mode", "matte"));
  const matte = await viewPixels();
  assert.deepEqual(at(matte, 5, 5), [0, 0, 0, 255]);
  assert.deepEqual(at(matte, objectBox.x + 2, objectBox.y + 2), [255, 255, 255, 255]);
  await andWaitForPanel(() => page.selectOption("#frei0r-view-mode", "composite"));
  await andWaitForPanel(() => page.fill("#frei0r-over", "#102030"));
  const over = await viewPixels();
  assert.deepEqual(at(over, 5, 5), [16, 32, 48, 255]);
  assert.deepEqual(at(over, objectBox.x + 2, objectBox.y + 2), [...OBJECT, 255]);
  await andWaitForPanel(() => page.selectOption("#frei0r-view-mode", "as-set"));
});

// With the plug-in in use, a box dragged over the backdrop is the plug-in's pick: the panel takes
// the key colour, the chroma distance and its limits from the host. A plug-in without the soft
// key says why it cannot take the pick, and the panel keeps its values.
test("a box dragged with the plug-in in use sets its soft key in the panel", async () => {
  await page.check("#frei0r-use");
  const names = await page.$$eval("#frei0r-params label", (labels) => labels.map((l) => l.textContent.replace(/^\d+ {2}/, "")));
  const field = (name) => "#frei0r-param-" + names.indexOf(name);
  await page.locator("#view").scrollIntoViewIfNeeded();
  const edge = await page.locator("#edge").boundingBox();
  const point = (x, y) => ({ x: edge.x + (x + 0.5) * edge.width / W, y: edge.y + (y + 0.5) * edge.height / H });
  const [a, b] = [point(4, 4), point(30, 24)];
  const before = await page.evaluate(() => Number(document.body.dataset.frei0rPicks || 0));
  const answer = page.waitForResponse(/\/api\/frei0r\/pick-area\?/);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 6 });
  await page.mouse.up();
  const sent = new URL((await answer).url()).searchParams;
  assert.deepEqual(["x", "y", "w", "h"].map((k) => Number(sent.get(k))), [4, 4, 27, 21]);
  if (!names.includes("Inner limit")) {
    await page.waitForFunction(() => /cannot take an area pick/.test(document.getElementById("frei0r-message").textContent));
    assert.equal(await page.inputValue("#frei0r-param-0"), "#28a0dc", "the panel keeps its values");
    return;
  }
  await page.waitForFunction((n) => Number(document.body.dataset.frei0rPicks || 0) > n, before);
  assert.equal(await page.inputValue(field("Key colour")), "#" + BACKDROP.map((v) => v.toString(16).padStart(2, "0")).join(""));
  assert.equal(await page.inputValue(field("Distance")), "chroma");
  assert.equal(await page.inputValue(field("Inner limit")), "4/255", "a flat backdrop: keyed within the slack of 4 levels");
  assert.match(await page.inputValue(field("Outer limit")), /^\d+\/255$/);
  assert.match(await page.inputValue(field("Spill removal")), /^\d+\/100$/);
});

test("a bad colour for the view and a box outside the frame get a message, not an image or a pick", async () => {
  const answers = await page.evaluate(async () => {
    const query = frei0rQuery({ view: "composite", over: "blue" });
    const view = await get("/api/frei0r/view?" + query);
    const pick = await post("/api/frei0r/pick-area", { x: 150, y: 0, w: 20, h: 20,
      tracks: values.tracks.join(","), checks: values.checks.join(","), frei0r: JSON.stringify(frei0rValues) });
    return [{ status: view.status, body: await view.json() }, { status: pick.status, body: await pick.json() }];
  });
  assert.equal(answers[0].status, 400);
  assert.match(answers[0].body.error, /over: a colour #rrggbb, not 'blue'/);
  assert.equal(answers[1].status, 400);
  assert.match(answers[1].body.error, /cannot take an area pick|is not inside the frame \(160x120\)/);
});
