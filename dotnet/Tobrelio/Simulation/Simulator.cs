using System;

namespace Tobrelio.Simulation
{
    /// <summary>
    /// Control of the simulated boards, for tests of programs that use
    /// tobrelio: puts boards in place for <see cref="Board"/> to find and
    /// drives their lines.
    /// </summary>
    /// <remarks>
    /// <para>
    /// Works only while the simulated tobrelio library is the one loaded
    /// (tobrelio.dll from the release's sim folder in place of the real one, or
    /// on Mono a dllmap of "tobrelio" to libtobrelio-sim.so); with the real
    /// library every call throws <see cref="InvalidOperationException"/>.
    /// </para>
    /// <para>
    /// Boards named in TOBRELIO_SIM_BOARDS when the library loads (for example
    /// "3,5") exist from the start with the ids 0, 1, ...; get them with
    /// <see cref="GetBoard"/>. Line bytes are as everywhere in tobrelio: bit n
    /// stands for line n. Each call waits, as opening a board does, until no
    /// other call into the library is running.
    /// </para>
    /// <code>
    /// Simulator.Reset();
    /// SimBoard simulated = Simulator.AddBoard(3);
    /// simulated.SetInputs(0x05);
    /// using (var board = new Board(3))
    /// {
    ///     byte inputs = board.Read();   // 0x05
    ///     board.Write(0x80);
    /// }
    /// byte outputs = simulated.GetOutputs();   // 0x80
    /// </code>
    /// </remarks>
    public static class Simulator
    {
        /// <summary>
        /// Closes every board the program has open and removes every simulated
        /// board. Board objects that were open count as closed afterwards; ids
        /// start at 0 again.
        /// </summary>
        /// <exception cref="SimException">The simulated library refused the call.</exception>
        /// <exception cref="InvalidOperationException">The library loaded is not the simulated one.</exception>
        public static void Reset()
        {
            Call(() =>
            {
                int result = SimNativeMethods.TobrelSim_Reset();
                if (result >= 0)
                {
                    CallGate.ForgetAll();
                }
                return result;
            });
        }

        /// <summary>
        /// Adds a board that reports <paramref name="number"/> (0 to 15) at the
        /// end of the enumeration, with its inputs and outputs all off.
        /// </summary>
        /// <param name="number">The board number the board reports.</param>
        /// <param name="options"><see cref="SimBoardOptions.Silent"/>: it never answers;
        /// <see cref="SimBoardOptions.Held"/>: another program holds it open.</param>
        /// <exception cref="SimException"><see cref="SimStatus.BadNumber"/> for a number outside 0 to 15,
        /// <see cref="SimStatus.TooManyBoards"/> when 20 board interfaces exist already,
        /// <see cref="SimStatus.BadArgument"/> for unknown option bits.</exception>
        /// <exception cref="InvalidOperationException">The library loaded is not the simulated one.</exception>
        public static SimBoard AddBoard(int number, SimBoardOptions options = SimBoardOptions.None)
        {
            return new SimBoard(Call(() => SimNativeMethods.TobrelSim_AddBoard(number, (uint)options)));
        }

        /// <summary>The simulated board with the id <paramref name="id"/>.</summary>
        /// <exception cref="SimException"><see cref="SimStatus.UnknownBoard"/> when there is none.</exception>
        /// <exception cref="InvalidOperationException">The library loaded is not the simulated one.</exception>
        public static SimBoard GetBoard(int id)
        {
            var simulated = new SimBoard(id);
            simulated.GetOutputs();
            return simulated;
        }

        /// <summary>Runs one control call; a negative result becomes a <see cref="SimException"/>.</summary>
        internal static int Call(Func<int> call)
        {
            int result;
            try
            {
                result = CallGate.Exclusive(call);
            }
            catch (EntryPointNotFoundException e)
            {
                throw new InvalidOperationException(
                    "Tobrelio.Simulation needs the simulated tobrelio library, but the library loaded has no TobrelSim_ "
                    + "functions; put the simulated tobrelio.dll of the release's sim folder in place of the real one "
                    + "(on Mono: a dllmap of \"tobrelio\" to libtobrelio-sim.so)", e);
            }
            if (result < 0)
            {
                throw new SimException((SimStatus)result);
            }
            return result;
        }
    }
}
