// Bundles the timeline editor page into one folder: video-embed.html, its script and style sheet, and the
// manifest video-embed-files.json ({build, files, sha256}) that names the build after a hash of its sources and
// gives each file's SHA-256, so that the folder can be published to the editor's hosting as it stands.
// Usage: node build.mjs TOOLS_FOLDER OUT_FOLDER (TOOLS_FOLDER holds node_modules with esbuild).
import { createRequire } from "node:module";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync, copyFileSync, readdirSync, renameSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const [tools, out] = process.argv.slice(2);
if (!tools || !out) {
  console.error("usage: node build.mjs TOOLS_FOLDER OUT_FOLDER");
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const esbuild = createRequire(join(resolve(tools), "package.json"))("esbuild");

// The build's name: a hash of every source file, so that the same sources always give the same name.
const sources = ["build.mjs", "video-embed.html", "editor.css", ...readdirSync(join(here, "src")).sort().map((f) => "src/" + f)];
const hash = createHash("sha256");
for (const name of sources) hash.update(name).update("\0").update(readFileSync(join(here, name)));
const build = "kestrune-timeline-" + hash.digest("hex").slice(0, 12);

const staging = resolve(out) + ".new";
rmSync(staging, { recursive: true, force: true });
mkdirSync(staging, { recursive: true });
await esbuild.build({
  entryPoints: [join(here, "src/main.ts")],
  bundle: true,
  format: "iife",
  target: "chrome100",
  minify: true,
  legalComments: "none",
  outfile: join(staging, "editor.js"),
  logLevel: "warning",
  define: { BUILD: JSON.stringify(build) },
});
copyFileSync(join(here, "video-embed.html"), join(staging, "video-embed.html"));
copyFileSync(join(here, "editor.css"), join(staging, "editor.css"));

const files = readdirSync(staging).sort();
const sha256 = Object.fromEntries(files.map((name) => [name, createHash("sha256").update(readFileSync(join(staging, name))).digest("hex")]));
const manifest = { build, files, sha256 };
writeFileSync(join(staging, "video-embed-files.json"), JSON.stringify(manifest, null, 1) + "\n");

rmSync(out, { recursive: true, force: true });
mkdirSync(dirname(resolve(out)), { recursive: true });
renameSync(staging, out);
