// How long the preview takes to show a change: from a slider moving in the page to the newly keyed
// frame drawn in Debian's headless Chromium, timed with the page's own clock, for each input in two
// views: the whole frame fitted to the page, and actual pixels (one frame pixel per screen pixel,
// the part in view). Each figure is also given as a ratio of the 100 ms budget. Then the same
// changes from a plain HTTP client, the whole frame back at full size as raw RGB. Prints medians
// and the slowest tenth beside the host's own share (keying with the conversions).
// Usage: node bench/preview_latency.mjs HOST_PROGRAM INPUT... [--changes N]
// The fitted view at any size, and actual pixels up to 1080 rows, are held to the budget: the exit
// status is 1 when one of them takes longer. Actual pixels at larger sizes is reported.
import { createRequire } from "node:module";
import { spawn } from "node:child_process";
import path from "node:path";

const require = createRequire(new URL("../tests/browser/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const args = process.argv.slice(2);
const changesAt = args.indexOf("--changes");
const changes = changesAt >= 0 ? Number(args[changesAt + 1]) : 40;
if (changesAt >= 0) args.splice(changesAt, 2);
const [hostProgram, ...inputs] = args;
if (!hostProgram || inputs.length === 0 || !(changes > 0))
  throw new Error("usage: node bench/preview_latency.mjs HOST_PROGRAM INPUT... [--changes N]");
const budgetMs = 100;

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const at = (xs, q) => sorted(xs)[Math.min(xs.length - 1, Math.floor(q * xs.length))];

async function startHost(input) {
  const host = spawn(hostProgram, ["preview", input], { stdio: ["ignore", "pipe", "inherit"] });
  const address = await new Promise((resolve, reject) => {
    let out = "";
    host.stdout.on("data", (chunk) => { out += chunk; if (out.includes("\n")) resolve(out.split("\n")[0]); });
    host.on("exit", (code) => reject(new Error(`ormelt-host preview exited with ${code}`)));
  });
  return { host, address };
}

// `changes` changes of a tolerance, alternating, each timed from the slider's input event to the
// keyed frame drawn and nothing more on its way.
async function timeChanges(page) {
  const round = [];
  const hostMs = [];
  for (let i = 0; i < changes; ++i) {
    const result = await page.evaluate(async (value) => {
      const before = Number(document.body.dataset.revision);
      const slider = document.getElementById("track-3");
      const start = performance.now();
      slider.value = value;
      slider.dispatchEvent(new Event("input"));
      while (Number(document.body.dataset.revision) === before || document.body.dataset.busy)
        await new Promise((resolve) => requestAnimationFrame(resolve));
      return { ms: performance.now() - start,
               host: Number(document.getElementById("info").textContent.match(/([\d.]+) ms/)[1]) };
    }, 20 + (i % 2) * 20);
    round.push(result.ms);
    hostMs.push(result.host);
  }
  return { round, hostMs };
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
const figures = [];
try {
  for (const input of inputs) {
    const { host, address } = await startHost(input);
    try {
      const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
      await page.goto(address);
      await page.waitForSelector("body[data-ready='1']");
      const size = await page.evaluate(() => {
        const info = document.getElementById("info").textContent;
        const [w, h] = info.match(/(\d+) \u00d7 (\d+)/).slice(1).map(Number);
        return { w, h };
      });
      const name = size.h === 2160 ? "4K" : `${size.h}p`;
      console.log(`preview of ${path.basename(input)} (${size.w} × ${size.h}), ${changes} changes a view`);
      for (const view of ["fitted", "1:1"]) {
        await page.setChecked("#actual-pixels", view === "1:1");
        await page.waitForFunction(() => !document.body.dataset.busy);
        const sent = await page.evaluate(() => {
          const canvas = document.getElementById("frame");
          return `${canvas.width} × ${canvas.height}`;
        });
        const { round, hostMs } = await timeChanges(page);
        const median = at(round, 0.5);
        const held = view === "fitted" || size.h <= 1080;
        figures.push({ name: `${name} ${view}`, ratio: median / budgetMs, held });
        console.log(`  ${view.padEnd(6)} (${sent} shown): slider to keyed image shown: median ` +
                    `${median.toFixed(1)} ms, 90th percentile ${at(round, 0.9).toFixed(1)} ms; ` +
                    `in the host ${at(hostMs, 0.5).toFixed(1)} ms; ` +
                    `${(median / budgetMs).toFixed(2)} of the ${budgetMs} ms budget` +
                    (held ? " (target: at most 1.00)" : ""));
      }
      await page.close();

      // The same changes from a plain client, the whole frame at full size.
      const direct = [];
      const state = await (await fetch(`${address}api/state`)).json();
      for (let i = 0; i < changes; ++i) {
        const start = performance.now();
        const tracks = state.tracks.map((t) => t.value);
        tracks[3] = 20 + (i % 2) * 20;
        const params = new URLSearchParams({ frame: state.frame, tracks: tracks.join(","),
                                             checks: state.checks.map((c) => c.value).join(",") });
        const response = await fetch(`${address}api/render?${params}`,
                                     { method: "POST", headers: { "X-Ormelt-Request": "1" } });
        await response.arrayBuffer();
        direct.push(performance.now() - start);
      }
      console.log(`  change to whole frame received: median ${at(direct, 0.5).toFixed(1)} ms, ` +
                  `90th percentile ${at(direct, 0.9).toFixed(1)} ms (plain HTTP client, raw RGB)`);
    } finally {
      host.kill("SIGINT");
    }
  }
} finally {
  await browser.close();
}
console.log("median as a ratio of the " + budgetMs + " ms budget: " +
            figures.map((f) => `${f.name} ${f.ratio.toFixed(2)}`).join(", "));
process.exitCode = figures.every((f) => !f.held || f.ratio <= 1) ? 0 : 1;
