// The conveniences of the promise surface, type-checked against index.d.ts
// (tsconfig.json); not run.
import { openSession } from "../index.js";
import type { Match } from "../index.js";

async function main(): Promise<void> {
  const session = await openSession();
  const { screen, keyboard, pointer, windows, clipboard } = session;

  const button: Match | null = await screen.find("button.png", { confidence: 0.9 });
  if (button) await pointer.click({ at: { x: button.x + button.width / 2, y: button.y + button.height / 2 } });
  const icons: Match[] = await screen.findAll(await (await screen.capture({ x: 0, y: 0, width: 64, height: 64 })).toPng(), {
    confidence: 1,
    region: { x: 0, y: 0, width: 800, height: 600 },
  });
  const shot = await screen.capture({ x: 0, y: 0, width: 800, height: 600 });
  const inShot = await shot.find(shot.crop({ x: 10, y: 10, width: 32, height: 32 }), { mask: false });
  await screen.waitFor("dialog.png", { timeout: 5000, confidence: 0.95 });
  await screen.waitUntilGone("spinner.png", { timeout: 30000 });
  const ready: boolean = await screen.pixelMatches({ x: 5, y: 5 }, { r: 255, g: 255, b: 255 }, 8);
  await screen.waitForPixel({ x: 5, y: 5 }, { r: 0, g: 128, b: 0 }, { tolerance: 4, timeout: 2000 });

  await keyboard.tap("Enter");
  await keyboard.tap("Control+Shift+T");
  await keyboard.hotkey("Control", "Alt", "Delete", { signal: AbortSignal.timeout(1000) });
  await keyboard.press("LeftShift");
  await keyboard.release("LeftShift");

  await pointer.scrollDown(3);
  await pointer.scrollLeft();
  await pointer.moveSmooth({ x: 400, y: 300 }, { easing: "easeInOutQuad", curve: { seed: 42 }, durationMs: 400 });
  await pointer.moveSmooth({ x: 10, y: 10 }, { easing: (t) => t * t * t });

  const editor = await windows.waitFor((w) => w.title.includes("Editor"), { timeout: 10000 });
  const active: number | null = await windows.active();
  await windows.move(editor.id, { x: 100, y: 100 });
  await windows.resize(editor.id, { width: 800, height: 600 });
  await windows.maximize(editor.id);
  await windows.restore(editor.id);
  await windows.minimize(editor.id);
  await windows.restore(editor.id);
  const picture = await windows.capture(editor.id);
  await windows.close(editor.id);

  await clipboard.writeText("copied");
  const text: string | null = await clipboard.readText({ selection: "primary" });

  // @ts-expect-error confidence is a number
  await screen.find("x.png", { confidence: "high" });
  // @ts-expect-error easing names are fixed
  await pointer.moveSmooth({ x: 1, y: 1 }, { easing: "bouncy" });
  void icons, inShot, ready, active, picture, text;
  await session.close();
}

void main();
