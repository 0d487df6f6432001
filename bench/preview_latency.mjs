// How long the preview takes to show a change: from a slider moving in the page to the newly keyed
// frame drawn in Debian's headless Chromium (at the size the page shows it), and from a change
// sent by a plain HTTP client to the whole frame back at full size. Prints medians and the slowest
// tenth beside the host's own share (keying with the conversions).
// Usage: node bench/preview_latency.mjs HOST_PROGRAM INPUT [CHANGES]
import { createRequire } from "node:module";
import { spawn } from "node:child_process";

const require = createRequire(new URL("../tests/browser/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const [hostProgram, input, changesText] = process.argv.slice(2);
const changes = Number(changesText || 40);
const budgetMs = 100;

const host = spawn(hostProgram, ["preview", input], { stdio: ["ignore", "pipe", "inherit"] });
const address = await new Promise((resolve, reject) => {
  let out = "";
  host.stdout.on("data", (chunk) => { out += chunk; if (out.includes("\n")) resolve(out.split("\n")[0]); });
  host.on("exit", (code) => reject(new Error(`ormelt-host preview exited with ${code}`)));
});
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  await page.goto(address);
  await page.waitForSelector("body[data-ready='1']");
  const round = [];
  const host_ms = [];
  for (let i = 0; i < changes; ++i) {
    // Alternate tolerance values, so that every change keys differently.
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
    host_ms.push(result.host);
  }
  // The same changes from a plain client, the whole frame at full size.
  const direct = [];
  for (let i = 0; i < changes; ++i) {
    const start = performance.now();
    const params = new URLSearchParams({ frame: 0, checks: "0,0",
                                         tracks: `115,115,115,${20 + (i % 2) * 20},30,30,255,0,0,20` });
    const response = await fetch(`${address}api/render?${params}`,
                                 { method: "POST", headers: { "X-Ormelt-Request": "1" } });
    await response.arrayBuffer();
    direct.push(performance.now() - start);
  }
  const sorted = (xs) => [...xs].sort((a, b) => a - b);
  const at = (xs, q) => sorted(xs)[Math.min(xs.length - 1, Math.floor(q * xs.length))];
  const size = await page.textContent("#info");
  console.log(`preview of ${input} (${size.split(",")[0]}), ${changes} changes`);
  console.log(`slider to keyed image shown: median ${at(round, 0.5).toFixed(1)} ms, ` +
              `90th percentile ${at(round, 0.9).toFixed(1)} ms (target: at most ${budgetMs} ms)`);
  console.log(`of which in the host:         median ${at(host_ms, 0.5).toFixed(1)} ms`);
  console.log(`change to full frame received: median ${at(direct, 0.5).toFixed(1)} ms, ` +
              `90th percentile ${at(direct, 0.9).toFixed(1)} ms (plain HTTP client)`);
  process.exitCode = at(round, 0.5) <= budgetMs ? 0 : 1;
} finally {
  await browser.close();
  host.kill("SIGINT");
}
