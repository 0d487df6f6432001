// Starts `ormelt-host preview` as a user would, for the browser tests.
import { spawn } from "node:child_process";

// `program preview input --output-dir cwd [options]`, run in `cwd`; resolves to the process and
// the address it printed, and rejects with what it wrote to standard error if it ends first.
export function startHost(program, input, cwd, options = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, ["preview", input, "--output-dir", cwd, ...options], {
      cwd,
      stdio: ["ignore", "pipe", "pipe"],
    });
    child.log = "";
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) resolve({ child, address: out.split("\n")[0].trim() });
    });
    child.stderr.on("data", (chunk) => { child.log += chunk; });
    child.on("exit", (code) => reject(new Error(`ormelt-host preview exited with ${code}:\n${child.log}`)));
  });
}
