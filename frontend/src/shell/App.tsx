export function App() {
  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-3 bg-neutral-950 px-6 text-center font-sans text-neutral-100 antialiased">
      <h1 className="text-4xl font-semibold tracking-tight">Orbeline</h1>
      <p className="text-sm text-neutral-400">Markets, agents and your portfolio in one workstation.</p>
    </main>
  );
}
